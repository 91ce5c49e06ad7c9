// Directory browser.
#pragma once

void av_UI_Dir_Tick();
