// Transport entry points whose modules are not written yet. Each body does nothing; the change
// that writes a module deletes its bodies here.
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/media_path.h"
#include "transport/routing.h"

