// Application glue helpers: identity words, push-to-talk key hook, status helpers.
#pragma once

void av_UI_Record_Status();
void av_UI_LocalVideo_DrawLevel();
