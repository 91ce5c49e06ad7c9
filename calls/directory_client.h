// Directory client: transactions and registration.
#pragma once

void av_DS_Idle();
