// Audio codec registry.
#pragma once

// Opens the speech codec library and selects the stored codec; closes the library.
void av_AU_Codec_Initialize();
void av_AU_Codec_Shutdown();
