// Placeholder until the dispatcher lands: the entry-point libraries list
// libVornNapi as needed, so it must exist to be loaded with them. The ABI
// check skips a library that carries this marker.
extern "C" const int zanto_placeholder_library = 1;
