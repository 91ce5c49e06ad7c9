// Bookmark store: bookmarks, contact log and call screening.
#pragma once

struct CC;
struct av_Bookmark_Node;

// Call events of connection control.
void av_Bookmark_LinkCall(CC* cc);
int av_Bookmark_OnOutgoingCall(CC* cc);
void av_Bookmark_OnEvent(CC* cc, int event);
void av_Bookmark_OnOutgoingResult(CC* cc, bool connected);
void av_Bookmark_OnDisconnect(CC* cc);
// The connection is being freed: its bookmark forgets it.
void av_Bookmark_UnlinkCall(CC* cc);
// Start-up and shutdown (which archives the contact log).
void av_Bookmark_Initialize();
void av_Bookmark_Shutdown();
// The editor for a new connection ("&Connect IP").
void av_Bookmark_OpenNewEditor();
