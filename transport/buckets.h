// Token buckets, admission and delayed sends.
#pragma once

void av_BW_Bucket_Refill();
