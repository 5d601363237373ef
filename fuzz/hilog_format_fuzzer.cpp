// Fuzzes the HiLog stand-in's format translation ({public}/{private} forms
// of every conversion) with a sample argument for each conversion.
#include <hilog/capture.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string format(reinterpret_cast<const char*>(data), size);
  std::string text = hilog_standin::formatWithSampleArguments(format.c_str());
  (void)text;
  return 0;
}
