#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

// Inflates a reply body sent with "Content-Encoding: gzip" as it arrives. Both the compressed
// bytes that come in and the inflated bytes that come out are counted against the request's
// cap: a small compressed body that would inflate to gigabytes stops at the cap, and so does
// an endless one that inflates to little or nothing (empty members, a header that never ends).
class GzipReplyDecoder {
public:
    enum class Outcome {
        readable,  // everything given so far inflated within the cap
        tooLarge,  // the inflated body passed the cap (`body` holds its first cap + 1 bytes), or
                   // the compressed bytes given so far did (`body` as it was)
        corrupt,   // not a gzip stream, or a broken one
    };

    GzipReplyDecoder();
    ~GzipReplyDecoder();
    GzipReplyDecoder(const GzipReplyDecoder&) = delete;
    GzipReplyDecoder& operator=(const GzipReplyDecoder&) = delete;

    // Inflates `input` onto the end of `body`, which never grows past `cap` + 1 bytes. Input
    // that brings the compressed bytes past `cap` is refused before it is inflated. After
    // tooLarge or corrupt, the decoder takes no more input.
    Outcome append(QByteArrayView input, QByteArray& body, qint64 cap);
    // True when the body ended where its gzip stream (or its last member) ends, or when no
    // byte of body came at all.
    bool isComplete() const;

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};
