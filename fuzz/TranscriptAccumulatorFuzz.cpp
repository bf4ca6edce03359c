// Any bytes as a run of live-recognition results: each line is one result ("u" partial,
// "c" close the segment, anything else the final one), its first two bytes its start and
// end time in tenths of a second, the rest its text.
#include "engines/local/OfflineTranscriptAccumulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // the merge is linear in the text per result; keep runs short
    const QList<QByteArray> lines =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    OfflineTranscriptAccumulator accumulator;
    for (const QByteArray& line : lines) {
        if (line.size() < 3) continue;
        const double start = uint8_t(line[1]) / 10.0, end = start + uint8_t(line[2]) / 10.0;
        const QString text = QString::fromUtf8(line.mid(3));
        if (line[0] == 'u') {
            QMutexLocker locker(&accumulator.lock);
            accumulator.update(text, start, end);
        } else if (line[0] == 'c') {
            QMutexLocker locker(&accumulator.lock);
            accumulator.commitActive();
        } else {
            (void)accumulator.finish(text, start, end);
            break;
        }
    }
    (void)accumulator.finishWithoutFinal();
    return 0;
}
