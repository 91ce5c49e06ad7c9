// What the recorder and the player share: the TYF file layout, its bounded reader and writer, and
// the module's state in one record (media/recording.cpp starts and stops it, recording_writer.cpp
// records, recording_player.cpp plays back).
#pragma once
#include <cstdint>
#include <string>

#include "calls/connection.h"
#include "media/file.h"
#include "media/recording.h"
#include "transport/datagram.h"
#include "transport/queue.h"

struct cP;

// ---- The TYF layout ----
// An 8-byte file header (the format version, little-endian; the recording program's address as
// it travels), header records {type, flag 0, big-endian data length, data} up to the end record,
// then packet entries {big-endian 16-bit recording time in ticks, big-endian length, the bytes}.
constexpr uint32_t av_TYF_kVersion = 3;
constexpr uint32_t av_TYF_kFileHeader = 8;
constexpr uint32_t av_TYF_kRecordHead = 4;
constexpr uint32_t av_TYF_kEntryHead = 4;
constexpr uint16_t av_TYF_kMaxEntry = 1400;
enum : uint8_t {
    av_TYF_kUserBlock = 1,
    av_TYF_kServerName = 2,
    av_TYF_kIntroducer = 3,
    av_TYF_kVersionBlock = 4,
    av_TYF_kEndOfHeader = 6,
};
constexpr uint16_t av_TYF_kIntroducerSize = 7;
constexpr uint16_t av_TYF_kServerNameMax = 255;
// Header records read before the end record at most: a recording holds one of each type at most,
// and a header is read at once, before playback starts.
constexpr uint32_t av_TYF_kMaxHeaderRecords = 64;

// What the header of a file says, read before anything of the program changes.
struct av_TYF_Header {
    uint32_t version = 0;
    uint32_t address = 0;  // network order
    bool hasUser = false, hasServer = false, hasIntroducer = false, hasVersion = false;
    uint8_t user[av_CC_kUserBlockSize] = {};
    char server[av_TYF_kServerNameMax + 1] = {};
    uint32_t introAddr = 0;  // network order
    uint16_t introPort = 0;  // network order
    uint8_t introShares = 0;
    uint8_t versionBlock[av_CC_kVersionBlockSize] = {};
    uint32_t skipped = 0;    // records of no use here, or not of their type's size, passed over
};

// Why a file cannot be played (av_TYF_kReadOK when it can).
enum av_TYF_Result {
    av_TYF_kReadOK = 0,
    av_TYF_kNoHeader,       // shorter than the file header
    av_TYF_kBadVersion,     // a format version other than 3
    av_TYF_kNoEndRecord,    // ends (or cannot be read) before its end record
    av_TYF_kNoEntry,        // no whole packet entry after the header
    av_TYF_kNotAnnouncement,  // the first packet is not a well-formed source announcement
    av_TYF_kTooManyRecords,   // more header records than any recording has before its end record
};

// One packet entry as read.
struct av_TYF_Entry {
    uint16_t time = 0;
    uint16_t length = 0;
};

// Reads the file header and the header records from the start of an open file, each read bounded
// by its own length. A record longer than its type's data gives the data and is passed over to its
// own length; one shorter is passed over unused.
av_TYF_Result av_TYF_ReadHeader(av_File* file, av_TYF_Header* out);
// Reads the next packet entry into bytes (room for av_TYF_kMaxEntry); false at the end of the file,
// at an entry cut short, or at a length above 1400.
bool av_TYF_ReadEntry(av_File* file, av_TYF_Entry* entry, uint8_t* bytes);
// Whether the bytes hold a packet of a class the player hands on (media, data channel,
// announcement) whose common header is whole; an announcement must be long enough to be one.
bool av_TYF_Playable(const uint8_t* bytes, uint16_t length, bool announcementOnly);
// Makes each packet of an entry the playback source's: the given address, stream 255; an
// announcement is routed to this node's routing port.
void av_TYF_MakePlayback(uint8_t* bytes, uint16_t length, uint32_t address);
// The text shown when a file is refused.
const char* av_TYF_Reason(av_TYF_Result result);
// The file header and the three records this program writes (version block, user block, end), as
// one block; answers its length.
uint32_t av_TYF_WriteHeader(uint8_t* out, uint32_t size, uint32_t address, const uint8_t* versionBlock,
                            const uint8_t* userBlock);
// The playback stream's source port as it travels: the first byte 0xFF.
uint16_t av_TYF_PlaybackPort();

// ---- Module state ----

constexpr int av_Record_kWriteQueue = 100;   // as many as there are shared-send descriptors
constexpr int av_Record_kPlaybackPool = 50;  // datagram records of the player
constexpr int32_t av_Record_kRegisterTicks = 3000;
constexpr int32_t av_Record_kReadAheadTicks = 100;
// Entries read ahead in one idle turn at most, those passed over included: a file full of entries
// that are not played keeps the loop no longer than one that is.
constexpr int av_Record_kReadPerTurn = av_Record_kPlaybackPool;

struct av_Record_WriteEntry {
    av_Net_Descriptor* descriptor;
    uint16_t time;
};

struct av_Record_State {
    // The recording (a temporary file while it is written), the file being played, the last saved
    // recording, and the file played last (its path: network play sticks to it).
    av_File recording, played, saved, playedLast;
    av_File target;  // the name chosen for the recording being saved
    // The files of playback connections, ended ones included, so that each can be replayed.
    av_File connectionFiles[av_CC_kPoolSize];

    // Recording.
    bool recordingFlag = false;  // the flags the record buttons flip, and the recorder then follows
    bool pausedFlag = false;
    bool running = false;        // a recording runs (paused or not)
    bool paused = false;
    bool capturing = false;      // packets are taken
    bool writeFailed = false;    // nothing more goes after an entry the file may hold in part
    bool saving = false;         // the temporary file waits for the user's choice of a name
    bool savedExists = false;
    bool announced = false;      // the file holds an announcement: entries may follow
    int32_t startTick = 0;       // of the current stretch
    int32_t accumulated = 0;     // ticks of earlier stretches
    uint32_t bytes = 0;          // written to the file, its header included
    uint32_t limit = 0;          // the size setting times 1024
    // The rate (kbit/s) and size (KB) settings: the stored ones at start-up, then as the record
    // settings' Apply sets them (stored again only by their OK).
    int32_t rateSetting = 120, sizeSetting = 4096;
    int32_t nextRegister = 0;
    uint8_t request[60] = {};    // the recorder's request for the local source
    av_Record_WriteEntry queue[av_Record_kWriteQueue] = {};
    int queueHead = 0, queueCount = 0;
    uint8_t entry[av_TYF_kEntryHead + av_TYF_kMaxEntry] = {};

    // Playback.
    cP* participant = nullptr;   // the playback participant, checked against its connection
    CC* connection = nullptr;
    uint32_t source = 0;         // the recorded address (network order)
    bool network = false, delivering = false, pausedCapture = false, fileEnded = false;
    int32_t offset = 0;          // file time minus the local tick
    av_Queue playQueue;          // datagrams read ahead, in file order
    av_Net_SocketRecord socket;  // owns the playback pool
    bool poolMade = false;
    av_Record_PlaybackStats stats;

    bool initialized = false;
    bool inIdle = false;
};

extern av_Record_State av_Record_G;

// The recorder's and the player's parts of the idle turn, the player's of shutdown.
void av_Record_WriterIdle();
void av_Record_PlayerIdle();
void av_Record_PlayerShutdown();
void av_Record_WriterShutdown();
void av_Record_BuildRequest();
// The byte limit of a size setting in KB.
uint32_t av_Record_Limit(int32_t kilobytes);
