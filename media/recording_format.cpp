// The TYF file layout: the header block this program writes, and the bounded reading of any file
// offered for playback. Nothing is read past a length the file gives without that many bytes
// being there, and nothing a file says makes a packet other than the playback source's.
#include <cstring>

#include "media/recording_internal.h"
#include "platform/host.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/routing.h"

namespace {

// Copies a text field of n bytes (not necessarily terminated) into out, terminated.
void CopyText(char* out, uint32_t room, const uint8_t* field, uint32_t n) {
    // The bound i + 1 < room keeps the last byte of out for the terminator, so room must be at
    // least 1. With room 4 and a field of five non-zero bytes, three are copied and out[3] gets
    // the 0.
    uint32_t i = 0;
    for (; i < n && i + 1 < room && field[i]; i++) out[i] = static_cast<char>(field[i]);
    out[i] = 0;
}

// The fixed size of a record type's data; 0 for types whose data is not used.
uint16_t TypeSize(uint8_t type) {
    switch (type) {
        case av_TYF_kUserBlock: return av_CC_kUserBlockSize;
        case av_TYF_kIntroducer: return av_TYF_kIntroducerSize;
        case av_TYF_kVersionBlock: return av_CC_kVersionBlockSize;
        // The server name lands here too: its length varies, so av_TYF_ReadHeader tests for that
        // type before it looks at this size.
        default: return 0;
    }
}

}  // namespace

uint16_t av_TYF_PlaybackPort() {
    uint8_t b[2] = {0xFF, 0x00};
    return av_GetNet16(b);
}

uint32_t av_TYF_WriteHeader(uint8_t* out, uint32_t size, uint32_t address, const uint8_t* versionBlock,
                            const uint8_t* userBlock) {
    // The sum must match the records written below; the end record adds a head only. A record
    // added there without its size here would let the size check pass and the copy run beyond out.
    const uint32_t total = av_TYF_kFileHeader + av_TYF_kRecordHead + av_CC_kVersionBlockSize + av_TYF_kRecordHead +
                           av_CC_kUserBlockSize + av_TYF_kRecordHead;
    if (size < total) return 0;
    uint8_t* p = out;
    av_PutLE32(p, av_TYF_kVersion);
    av_PutNet32(p + 4, address);
    p += av_TYF_kFileHeader;
    // Because p is captured by reference, the calls lay the records down one behind the other. The
    // length at offset 2 counts the data without the head, as av_TYF_ReadHeader expects.
    auto record = [&p](uint8_t type, const uint8_t* data, uint16_t n) {
        p[0] = type;
        p[1] = 0;
        av_Put16(p + 2, n);
        // The end record passes a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(p + 4, data, n);
        p += av_TYF_kRecordHead + n;
    };
    record(av_TYF_kVersionBlock, versionBlock, av_CC_kVersionBlockSize);
    record(av_TYF_kUserBlock, userBlock, av_CC_kUserBlockSize);
    record(av_TYF_kEndOfHeader, nullptr, 0);
    return total;
}

// Reads on from the file's current position and, on av_TYF_kReadOK, leaves it at the first entry
// for av_TYF_ReadEntry. After another result, out may be partly filled.
av_TYF_Result av_TYF_ReadHeader(av_File* file, av_TYF_Header* out) {
    *out = av_TYF_Header{};
    uint8_t head[av_TYF_kFileHeader];
    if (av_File_Read(file, sizeof head, head) != 0) return av_TYF_kNoHeader;
    out->version = av_GetLE32(head);
    out->address = av_GetNet32(head + 4);
    if (out->version != av_TYF_kVersion) {
        av_Log_TextInt(1, "!TYF file of another format version: ", static_cast<int>(out->version));
        return av_TYF_kBadVersion;
    }
    // Header records until the end record. Each is bounded by its own length: the data this
    // program uses is read into a buffer of its type's size, the rest is passed over.
    uint8_t data[av_TYF_kServerNameMax + 1];
    // The count stops a file made of endless small records. With a limit of 10, records 0 to 10
    // are read: ten and the end record.
    for (uint32_t records = 0;; records++) {
        if (records > av_TYF_kMaxHeaderRecords) {
            av_Log_TextInt(1, "!TYF header with more records than a recording has: ", static_cast<int>(records));
            return av_TYF_kTooManyRecords;
        }
        uint8_t r[av_TYF_kRecordHead];
        if (av_File_Read(file, sizeof r, r) != 0) {
            av_Log_Text(1, "End of file");
            return av_TYF_kNoEndRecord;
        }
        const uint8_t type = r[0];
        const uint16_t n = av_Get16(r + 2);
        if (type == av_TYF_kEndOfHeader) {
            // Data attached to the end record is skipped, or the first entry would be read from
            // the middle of it.
            if (n && av_File_Skip(file, n) != 0) return av_TYF_kNoEndRecord;
            return av_TYF_kReadOK;
        }
        // With want 100, a length of 120 gives take 100 and passes over 20 bytes; a length of 80
        // gives take 0 and passes over all 80. A fixed size must fit into the data buffer.
        const uint16_t want = TypeSize(type);
        uint16_t take = 0;
        if (type == av_TYF_kServerName) {
            take = n < av_TYF_kServerNameMax ? n : av_TYF_kServerNameMax;
        } else if (want && n >= want) {
            take = want;
            if (n > want)
                av_Log_Text2Ints(1, "!TYF header record longer than its data, the rest passed over: type, length ",
                                 type, n);
        } else {
            out->skipped++;
            if (want) av_Log_Text2Ints(1, "!TYF header record shorter than its data, not used: type, length ", type, n);
        }
        if (take && av_File_Read(file, take, data) != 0) {
            av_Log_Text(1, "End of file");
            return av_TYF_kNoEndRecord;
        }
        // Passing over past the end is found by the next read.
        if (n > take) av_File_Skip(file, n - take);
        // When nothing was taken, the buffer may still hold an earlier record's bytes, so 0
        // replaces the type and no field is set from them. No type handled here may therefore be
        // 0. A repeated record overwrites the earlier one.
        switch (take ? type : 0) {
            case av_TYF_kUserBlock:
                std::memcpy(out->user, data, av_CC_kUserBlockSize);
                out->hasUser = true;
                break;
            case av_TYF_kServerName:
                CopyText(out->server, sizeof out->server, data, take);
                out->hasServer = true;
                break;
            case av_TYF_kIntroducer:
                out->introAddr = av_GetNet32(data);
                out->introPort = av_GetNet16(data + 4);
                out->introShares = data[6];
                out->hasIntroducer = true;
                break;
            case av_TYF_kVersionBlock:
                std::memcpy(out->versionBlock, data, av_CC_kVersionBlockSize);
                out->hasVersion = true;
                break;
            default:
                break;
        }
    }
}

// The end of the file, an entry cut short and one too long all give false. The caller's buffer
// needs room for av_TYF_kMaxEntry bytes, since the length is checked against that before the data
// is read.
bool av_TYF_ReadEntry(av_File* file, av_TYF_Entry* entry, uint8_t* bytes) {
    uint8_t head[av_TYF_kEntryHead];
    if (av_File_Read(file, sizeof head, head) != 0) return false;
    entry->time = av_Get16(head);
    entry->length = av_Get16(head + 2);
    if (entry->length > av_TYF_kMaxEntry) {
        av_Log_TextInt(1, "!TYF entry longer than 1400 bytes ends the file: ", entry->length);
        return false;
    }
    return av_File_Read(file, entry->length, bytes) == 0;
}

bool av_TYF_Playable(const uint8_t* bytes, uint16_t length, bool announcementOnly) {
    av_RFP_Header h;
    if (av_RFP_Header_Check(bytes, length, &h) != av_RFP_kHeaderOK) return false;
    if (h.cls == av_RFP_kClassSAA) {
        const uint32_t size = h.words * 4u;
        // The first comparison must stay first: byte 23, which sets the size of the
        // acknowledgement part, is read only when the fixed part is there.
        return size >= av_RFP_kSAAHeader && size >= av_RFP_kSAAHeader + av_RFP_AckBytes(bytes[23]);
    }
    if (announcementOnly) return false;
    return h.cls == av_RFP_kClassMedia || h.cls == av_RFP_kClassADT;
}

void av_TYF_MakePlayback(uint8_t* bytes, uint16_t length, uint32_t address) {
    const uint16_t port = av_TYF_PlaybackPort();
    // Every packet of a media datagram, as far as their lengths hold; the others are single.
    uint32_t at = 0;
    while (at + 8 <= length) {
        uint8_t* p = bytes + at;
        const uint8_t cls = av_RFP_Header_Class(p);
        const uint32_t size = av_RFP_Header_Words(p) * 4u;
        // A size of zero would leave the position where it is and loop forever. In a 100-byte
        // media datagram with packets of 60 and 40 bytes, the position goes 0, 60, 100 and the
        // loop ends.
        if (size < 8 || at + size > length) break;
        av_PutNet16(p + 2, port);
        av_PutNet32(p + 4, address);
        // An announcement also carries a destination, address at 16 and port at 20; the recorded
        // one is replaced by this copy's own.
        if (cls == av_RFP_kClassSAA && size >= 24) {
            av_PutNet32(p + 16, av_Net_LocalIP);
            av_PutNet16(p + 20, av_RFP_PortNet());
        }
        if (cls != av_RFP_kClassMedia) break;
        at += size;
    }
}

// The texts begin in lower case to continue a caller's sentence. av_TYF_ReadHeader returns neither
// av_TYF_kNoEntry nor av_TYF_kNotAnnouncement; these concern what follows the header. Success
// gives an empty text.
const char* av_TYF_Reason(av_TYF_Result result) {
    switch (result) {
        case av_TYF_kNoHeader: return "it is too short to be a Tessaly recording.";
        case av_TYF_kBadVersion: return "it is not a Tessaly recording of a format this program reads.";
        case av_TYF_kNoEndRecord: return "it ends inside its header: the file is damaged.";
        case av_TYF_kNoEntry: return "it holds nothing after its header.";
        case av_TYF_kNotAnnouncement: return "it does not begin with the recorded stream's announcement: the file is damaged.";
        case av_TYF_kTooManyRecords: return "its header holds more records than a recording has: the file is damaged.";
        default: return "";
    }
}
