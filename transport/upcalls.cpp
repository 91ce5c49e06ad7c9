#include "transport/upcalls.h"

#include "transport/datagram.h"

av_Transport_Upcalls av_Upcalls;

void av_Up_Deliver(uint8_t cls, av_Net_Delivery* delivery) {
    if (!delivery) return;
    if (cls < av_Up_kClasses && av_Upcalls.deliver[cls]) {
        av_Upcalls.deliver[cls](delivery);
        return;
    }
    // Nobody above takes this class: hand the delivery and its hold on the datagram back.
    av_Net_Delivery_Release(delivery);
}
