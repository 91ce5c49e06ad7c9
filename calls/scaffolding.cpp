// Calls entry points whose modules are not written yet. Each body does nothing; the change that
// writes a module deletes its bodies here.
#include "calls/rooms.h"

void av_UI_Room_ApplyStreams() {}
