// A front end with two mistakes, each of which must stop the compiler: a
// callback name spelt otherwise than the manager calls it, and a parameter
// declared with the wrong type. The callbacks around them are right and must
// compile.
import { registerCallbacks } from 'zanto_frontend';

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
