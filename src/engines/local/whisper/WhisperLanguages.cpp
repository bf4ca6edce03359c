/*
 * Returns the language codes of the multilingual models, split once from a single space-separated
 * literal. A code's index in the list is its position among the language tokens, so the order
 * matters.
 */
#include "engines/local/whisper/WhisperLanguages.h"

const QStringList& WhisperLanguages::codes() {
    static const QStringList all = QStringLiteral(
        "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la "
        "mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be "
        "tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su yue")
                                       .split(QLatin1Char(' '));
    return all;
}
