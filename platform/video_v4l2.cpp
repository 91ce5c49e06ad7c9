// Cameras through V4L2 (libv4l2): the first ten capture devices, each at its smallest format of at
// least 160x120. Native YUYV and MJPEG frames are handed over as they come (a decompressor turns
// them into pixels); any other camera format is taken as libv4l2's 24-bit conversion. A thread of
// the device's own dequeues frames and keeps the latest, so that a grab never waits on the camera.
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event_loop.h"
#include "platform/log_sink.h"
#include "platform/video_internal.h"

namespace {

constexpr int kMaxDevices = 64;  // device nodes looked at for the ten drivers
constexpr int kBuffers = 4;

int Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = v4l2_ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// A camera format: its pixel format, size and what the capture module is told.
struct Mode {
    uint32_t pixelFormat;
    int32_t width, height;
};

plat_VideoFormat Describe(const Mode& m) {
    if (m.pixelFormat == V4L2_PIX_FMT_YUYV)
        return plat_VideoFormat{m.width, m.height, 16, plat_kVideoYUYV, uint32_t(m.width) * uint32_t(m.height) * 2};
    if (m.pixelFormat == V4L2_PIX_FMT_MJPEG)
        return plat_VideoFormat{m.width, m.height, 24, plat_kVideoMJPG, plat_Video_ImageBytes(m.width, m.height, 24)};
    return plat_Video_Complete(plat_VideoFormat{m.width, m.height, 24, 0, 0});
}

// Rank of a pixel format among those taken: native YUYV, then MJPEG, then libv4l2's conversion.
int Rank(uint32_t pixelFormat) {
    return pixelFormat == V4L2_PIX_FMT_YUYV ? 0 : pixelFormat == V4L2_PIX_FMT_MJPEG ? 1 : 2;
}

// Every format the device offers, as sizes of the three kinds taken.
std::vector<Mode> Modes(int fd) {
    std::vector<Mode> modes;
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc d{};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd, VIDIOC_ENUM_FMT, &d) < 0) break;
        const uint32_t pf = d.pixelformat;
        if (pf != V4L2_PIX_FMT_YUYV && pf != V4L2_PIX_FMT_MJPEG && pf != V4L2_PIX_FMT_BGR24) continue;
        for (uint32_t k = 0; k < 64; ++k) {
            v4l2_frmsizeenum s{};
            s.index = k;
            s.pixel_format = pf;
            if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
            if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                modes.push_back(Mode{pf, int32_t(s.discrete.width), int32_t(s.discrete.height)});
                continue;
            }
            // A range: its smallest size of at least 160x120, and 320x240 when it reaches that.
            const auto& r = s.stepwise;
            for (auto [w, h] : {std::pair{160u, 120u}, {320u, 240u}}) {
                uint32_t cw = std::max(w, r.min_width), ch = std::max(h, r.min_height);
                if (r.step_width > 1) cw = r.min_width + (cw - r.min_width + r.step_width - 1) / r.step_width * r.step_width;
                if (r.step_height > 1) ch = r.min_height + (ch - r.min_height + r.step_height - 1) / r.step_height * r.step_height;
                if (cw <= r.max_width && ch <= r.max_height) modes.push_back(Mode{pf, int32_t(cw), int32_t(ch)});
            }
            break;
        }
    }
    return modes;
}

// The smallest mode of at least 160x120 (none: false).
bool Smallest(const std::vector<Mode>& modes, Mode* best) {
    bool found = false;
    for (const Mode& m : modes) {
        if (m.width < 160 || m.height < 120) continue;
        const int64_t area = int64_t(m.width) * m.height, bestArea = found ? int64_t(best->width) * best->height : 0;
        if (!found || area < bestArea || (area == bestArea && Rank(m.pixelFormat) < Rank(best->pixelFormat))) {
            *best = m;
            found = true;
        }
    }
    return found;
}

struct Camera;
std::atomic<uint32_t> g_generation{0};
Camera* g_active = nullptr;  // the connected camera (loop thread)

struct Camera : plat_VideoSource {
    std::string path, name;
    int fd = -1;
    Mode mode{};
    uint32_t bytesPerLine = 0;
    struct Mapped {
        void* start;
        size_t length;
    } buffers[kBuffers]{};
    int mapped = 0;
    uint32_t generation = 0;  // of the streaming now
    std::thread thread;
    std::atomic<bool> stop{false};
    // The latest frame, guarded: filled by the device thread, taken by a grab.
    std::mutex lock;
    std::vector<uint8_t> latest;
    uint32_t latestBytes = 0;
    bool fresh = false;
    bool wanted = false;
    uint32_t dropped = 0;
    std::vector<uint8_t> delivering;  // loop thread only
    uint32_t droppedLogged = 0;

    std::string Name() override { return name; }

    bool Open() override {
        fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            plat_LogSink_Write(("!Camera cannot be opened: " + path).c_str());
            return false;
        }
        if (!Smallest(Modes(fd), &mode) || !Start()) {
            Close();
            return false;
        }
        g_active = this;
        return true;
    }

    void Close() override {
        StopStreaming();
        if (fd >= 0) v4l2_close(fd);
        fd = -1;
        if (g_active == this) g_active = nullptr;
        ++g_generation;
    }

    // Sets the mode and starts streaming with the device thread.
    bool Start() {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = uint32_t(mode.width);
        f.fmt.pix.height = uint32_t(mode.height);
        f.fmt.pix.pixelformat = mode.pixelFormat;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        if (Ioctl(fd, VIDIOC_S_FMT, &f) < 0 || f.fmt.pix.pixelformat != mode.pixelFormat) {
            plat_LogSink_Write(("!Camera refuses its format: " + path).c_str());
            return false;
        }
        mode.width = int32_t(f.fmt.pix.width);
        mode.height = int32_t(f.fmt.pix.height);
        bytesPerLine = f.fmt.pix.bytesperline;
        v4l2_requestbuffers req{};
        req.count = kBuffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 1) return false;
        for (uint32_t i = 0; i < req.count && i < kBuffers; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (Ioctl(fd, VIDIOC_QUERYBUF, &b) < 0) return false;
            void* p = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
            if (p == MAP_FAILED) return false;
            buffers[mapped++] = Mapped{p, b.length};
            if (Ioctl(fd, VIDIOC_QBUF, &b) < 0) return false;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd, VIDIOC_STREAMON, &type) < 0) return false;
        const plat_VideoFormat d = Describe(mode);
        latest.assign(std::max<uint32_t>(d.imageSize, 1), 0);
        delivering.assign(latest.size(), 0);
        fresh = wanted = false;
        stop = false;
        generation = ++g_generation;
        thread = std::thread([this] { Run(); });
        return true;
    }

    void StopStreaming() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (fd >= 0) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Ioctl(fd, VIDIOC_STREAMOFF, &type);
        }
        for (int i = 0; i < mapped; ++i) v4l2_munmap(buffers[i].start, buffers[i].length);
        mapped = 0;
        if (fd >= 0) {
            v4l2_requestbuffers req{};
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            Ioctl(fd, VIDIOC_REQBUFS, &req);
        }
    }

    // The device thread: dequeue, keep the latest good frame, queue the buffer again.
    void Run() {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, 100);
            if (r <= 0) continue;
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(fd, VIDIOC_DQBUF, &b) < 0) {
                if (errno != EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            bool post = false;
            if (b.index < uint32_t(mapped)) {
                const uint32_t used = std::min<uint32_t>(b.bytesused, uint32_t(buffers[b.index].length));
                std::lock_guard<std::mutex> g(lock);
                const uint32_t n = (b.flags & V4L2_BUF_FLAG_ERROR)
                                       ? 0
                                       : plat_V4L2_TakeFrame(mode.pixelFormat, mode.width, mode.height, bytesPerLine,
                                                             static_cast<const uint8_t*>(buffers[b.index].start), used,
                                                             latest.data(), uint32_t(latest.size()));
                if (n) {
                    latestBytes = n;
                    fresh = true;
                    post = wanted;
                    wanted = false;
                } else {
                    ++dropped;
                }
            }
            Ioctl(fd, VIDIOC_QBUF, &b);
            if (post) plat_Loop_PostTask(Arrived, reinterpret_cast<void*>(uintptr_t(generation)));
        }
    }

    // Hands the latest frame over when there is one; false when none is in.
    bool TakeLatest() {
        uint32_t bytes;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!fresh) return false;
            latest.swap(delivering);
            bytes = latestBytes;
            fresh = false;
            if (dropped != droppedLogged) {
                droppedLogged = dropped;
                plat_LogSink_Write("!Camera frames dropped: shorter than their format or marked bad");
            }
        }
        plat_Video_Deliver(delivering.data(), bytes);
        return true;
    }

    static void Arrived(void* arg) {
        // A frame of a connection closed since is not delivered.
        if (!g_active || uint32_t(reinterpret_cast<uintptr_t>(arg)) != g_generation) return;
        if (!g_active->TakeLatest()) plat_Video_Deliver(nullptr, 0);
    }

    plat_VideoGrab Grab() override {
        if (fd < 0) return plat_VideoGrab::Failed;
        if (TakeLatest()) return plat_VideoGrab::Done;
        std::lock_guard<std::mutex> g(lock);
        wanted = true;
        return plat_VideoGrab::Pending;
    }

    plat_VideoCaps Caps() override { return plat_VideoCaps{0, false, false, true, false, true, false}; }
    plat_VideoFormat Format() override { return Describe(mode); }

    bool SetFormat(const plat_VideoFormat& f) override {
        if (fd < 0) return false;
        for (const Mode& m : Modes(fd)) {
            const plat_VideoFormat d = Describe(m);
            if (d.width != f.width || d.height != f.height || d.compression != f.compression || d.bitCount != f.bitCount)
                continue;
            const Mode old = mode;
            StopStreaming();
            mode = m;
            if (Start()) return true;
            StopStreaming();
            mode = old;
            Start();
            return false;
        }
        return false;
    }

    std::vector<plat_VideoFormat> Formats() override {
        std::vector<plat_VideoFormat> all;
        if (fd >= 0)
            for (const Mode& m : Modes(fd)) all.push_back(Describe(m));
        return all;
    }

    ~Camera() override {
        if (fd >= 0) Close();
    }
};

// Whether the device node is a streaming camera with a format taken here; its name when it is.
bool Probe(const std::string& path, std::string* name) {
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return false;
    v4l2_capability cap{};
    bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    if (ok) {
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        Mode m;
        ok = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING) && Smallest(Modes(fd), &m);
        const char* card = reinterpret_cast<const char*>(cap.card);
        *name = std::string(card, strnlen(card, sizeof cap.card)) + " (" + path + ")";
    }
    v4l2_close(fd);
    return ok;
}

}  // namespace

uint32_t plat_V4L2_TakeFrame(uint32_t pixelFormat, int32_t width, int32_t height, uint32_t bytesPerLine,
                             const uint8_t* data, uint32_t bytes, uint8_t* out, uint32_t capacity) {
    if (width <= 0 || height <= 0) return 0;
    if (pixelFormat == V4L2_PIX_FMT_MJPEG) {
        // A JPEG starts with its start-of-image marker; a buffer without one is not a frame.
        if (bytes < 4 || bytes > capacity || data[0] != 0xFF || data[1] != 0xD8) return 0;
        std::memcpy(out, data, bytes);
        return bytes;
    }
    const uint32_t pixelBytes = pixelFormat == V4L2_PIX_FMT_YUYV ? 2 : 3;
    const uint64_t rowUsed = uint64_t(width) * pixelBytes;
    const uint64_t stride = std::max<uint64_t>(bytesPerLine, rowUsed);
    // The last row needs only its pixels, not its padding.
    if (uint64_t(bytes) < stride * uint64_t(height - 1) + rowUsed) return 0;
    if (pixelFormat == V4L2_PIX_FMT_YUYV) {
        if (rowUsed * uint64_t(height) > capacity) return 0;
        for (int32_t y = 0; y < height; ++y) std::memcpy(out + uint64_t(y) * rowUsed, data + uint64_t(y) * stride, rowUsed);
        return uint32_t(rowUsed * uint64_t(height));
    }
    // libv4l2's 24-bit conversion: top row first, blue-green-red; bitmap pixels are bottom row first.
    const uint32_t row = plat_Video_RowBytes(width, 24);
    if (uint64_t(row) * uint64_t(height) > capacity) return 0;
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out + uint64_t(height - 1 - y) * row, data + uint64_t(y) * stride, rowUsed);
    return row * uint32_t(height);
}

plat_VideoSourceList plat_Video_V4L2Sources() {
    plat_VideoSourceList list;
    for (int i = 0; i < kMaxDevices && list.size() < 10; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        if (access(path.c_str(), F_OK) != 0) continue;
        std::string name;
        if (!Probe(path, &name)) continue;
        auto c = std::make_unique<Camera>();
        c->path = path;
        c->name = name;
        list.push_back(std::move(c));
    }
    return list;
}
