// One libFuzzer program per reader; MAVUNT_FUZZ_TARGET names the function (see fuzz_targets.h).
#include "fuzz_targets.h"

#include <QGuiApplication>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Some readers format through Qt, which wants an application object; the Markdown's document
    // lays its text out, which wants fonts (no window is ever shown).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mavunt::fuzz::MAVUNT_FUZZ_TARGET(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
