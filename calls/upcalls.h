// The start-up wiring of the core: hands the transport the functions of the layers above it
// that its tick, housekeeping slots, dispatcher and taps call. The program and the headless peer
// call it once, before the first start-up step.
#pragma once

void av_App_RegisterUpcalls();
