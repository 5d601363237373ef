// A front end with three mistakes, each of which must stop the compiler: a
// callback name spelt otherwise than the manager calls it, a parameter
// declared with the wrong type, and an engine call of an entry point spelt
// otherwise. The code around them is right and must compile.
import { registerCallbacks } from 'zanto_frontend';
import { call } from 'zanto_engine';

registerCallbacks('UserManager', {
  notifyUserState(state) {
    const n: number = state;
    void n;
  },
  syncIntegrationToTop(data: string) {
    void data;
  },
});

registerCallbacks('VpnManger', {
  addDnsAddress(address) {
    const text: string = address;
    void text;
  },
  setMtu(mtu: string) {
    void mtu;
  },
});

void call('setMtu', 1400);
void call('setMTU', 1400);
