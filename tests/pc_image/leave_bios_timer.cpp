// Linked only into the test image bringup-bios-timer: the start-up's call of the timer
// setting (start.S) reaches this instead, so the interval timer runs as the BIOS left it.
extern "C" void __wrap__ZN8platform18SetUpIntervalTimerEv() {}
