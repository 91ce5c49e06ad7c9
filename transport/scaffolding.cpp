// Transport entry points whose modules are not written yet. Each body does nothing; the change
// that writes a module deletes its bodies here.
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/media_path.h"
#include "transport/routing.h"

void av_BW_Tick() {}

// Handlers that own the datagram they are given: until they are written, dropping the datagram
// (releasing it) is all they do.
void av_BW_BWM_Receive(av_Net_Datagram* datagram) { av_Net_Datagram_Release(datagram); }
void av_BW_BWR_Receive(av_Net_Datagram* datagram) { av_Net_Datagram_Release(datagram); }
// Handlers of the deferred queue: the deferred processing releases the datagram.
void av_BW_BWM_Deferred(av_Net_Datagram*) {}
// Buckets and bandwidth.
void av_BW_BWM_Write(dbND*) {}
void av_BW_Charge_Address(uint32_t, uint16_t, uint32_t) {}
void av_BW_Charge_Source(dbS*, uint32_t) {}
// No rate control yet: a request's rate changes nothing forwarded.
bool av_BW_Rate_Request(dbD*) { return false; }
void av_BW_Charge_Destination(dbD*, uint32_t) {}
