#include "platform/linux/GzipReplyDecoder.h"

#include <algorithm>
#include <zlib.h>

namespace {
// The most the body grows by for one call into zlib.
constexpr qint64 kOutputStep = 64 * 1024;
}  // namespace

struct GzipReplyDecoder::Stream {
    z_stream z{};
    bool ready = false;       // inflateInit2 succeeded
    bool memberEnded = false; // the last member read its trailer
    bool received = false;    // a byte of input came
    qint64 compressedBytes = 0;
    bool failed = false;
};

GzipReplyDecoder::GzipReplyDecoder() : m_stream(std::make_unique<Stream>()) {
    // 16 + MAX_WBITS: the gzip wrapper only, its header and trailer checked.
    m_stream->ready = inflateInit2(&m_stream->z, 16 + MAX_WBITS) == Z_OK;
}

GzipReplyDecoder::~GzipReplyDecoder() {
    if (m_stream->ready) inflateEnd(&m_stream->z);
}

GzipReplyDecoder::Outcome GzipReplyDecoder::append(QByteArrayView input, QByteArray& body, qint64 cap) {
    Stream& s = *m_stream;
    if (s.failed || !s.ready) {
        s.failed = true;
        return Outcome::corrupt;
    }
    if (input.isEmpty()) return Outcome::readable;
    s.received = true;
    s.compressedBytes += input.size();
    if (s.compressedBytes > cap) {
        s.failed = true;
        return Outcome::tooLarge;
    }
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    s.z.avail_in = uInt(input.size());  // a reply arrives in pieces of a read buffer, far below 4 GiB
    bool outputFull = false;
    while (s.z.avail_in > 0 || outputFull) {
        if (s.memberEnded) {
            // More bytes after a member's trailer: the next member of the same stream.
            if (inflateReset(&s.z) != Z_OK) break;
            s.memberEnded = false;
        }
        // Room for one byte past the cap, so that passing it shows.
        const qint64 room = std::min(kOutputStep, cap + 1 - qint64(body.size()));
        const qsizetype at = body.size();
        body.resize(at + room);
        s.z.next_out = reinterpret_cast<Bytef*>(body.data() + at);
        s.z.avail_out = uInt(room);
        const int result = inflate(&s.z, Z_NO_FLUSH);
        body.resize(at + (room - qint64(s.z.avail_out)));
        if (body.size() > cap) {
            s.failed = true;
            return Outcome::tooLarge;
        }
        if (result == Z_STREAM_END) {
            s.memberEnded = true;
            outputFull = false;
            continue;
        }
        if (result == Z_BUF_ERROR) break;  // nothing more to do until more input comes
        if (result != Z_OK) {
            s.failed = true;
            return Outcome::corrupt;
        }
        outputFull = s.z.avail_out == 0;
    }
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    return Outcome::readable;
}

bool GzipReplyDecoder::isComplete() const {
    return !m_stream->failed && (m_stream->memberEnded || !m_stream->received);
}
