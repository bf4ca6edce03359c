// libFuzzer harness: arbitrary bytes through the vocabulary import and back out.
#include "ui/preferences/VocabularyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const VocabularyList::CsvReadResult result = VocabularyList::termsFromCsvBytes(bytes);
    if (result.error) return 0;
    const QStringList merged = VocabularyList::mergeImported(result.terms, result.terms);
    // Every merged term is trimmed, non-empty and free of commas, so it survives a round trip.
    const QStringList again = VocabularyList::termsFromCsvBytes(VocabularyList::exportBytes(merged)).terms;
    if (VocabularyList::mergeImported(again, {}) != merged) __builtin_trap();
    (void)VocabularyList::termsFromEditorText(merged.join(QLatin1Char('\n')));
    return 0;
}
