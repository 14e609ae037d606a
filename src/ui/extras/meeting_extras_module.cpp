#include "ui/extras/meeting_extras.h"

#include <QFileInfo>

#include <cstdlib>
#include <memory>

#include <dlfcn.h>

namespace mavunt::ui {

namespace {

using EntryPoint = const MeetingExtras* (*)(int version);

QString loaderError() {
    const char* error = ::dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown error");
}

// Where the file is: the first folder that holds it on the list the dynamic loader searches for
// the program's own libraries (its run path with $ORIGIN expanded, LD_LIBRARY_PATH, the system's
// folders). A bare name given to dlopen is looked up on the run path of the object that calls it,
// and that is not the program when dlopen is wrapped (the sanitizers wrap it): so the path is
// resolved here and handed over whole. Empty when no folder holds it.
QByteArray modulePath(const char* fileName) {
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (!program)
        return {};
    QByteArray found;
    Dl_serinfo sizes{};
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &sizes) == 0 && sizes.dls_size > 0) {
        const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(
            static_cast<Dl_serinfo*>(std::malloc(sizes.dls_size)), &std::free);
        if (info) {
            info->dls_size = sizes.dls_size;
            info->dls_cnt = sizes.dls_cnt;
            if (::dlinfo(program, RTLD_DI_SERINFOSIZE, info.get()) == 0 &&
                ::dlinfo(program, RTLD_DI_SERINFO, info.get()) == 0) {
                for (unsigned i = 0; i < info->dls_cnt && found.isEmpty(); ++i) {
                    const QByteArray candidate =
                        QByteArray(info->dls_serpath[i].dls_name) + '/' + fileName;
                    if (QFileInfo(QString::fromLocal8Bit(candidate)).isFile())
                        found = candidate;
                }
            }
        }
    }
    ::dlclose(program);
    return found;
}

} // namespace

MeetingExtrasModule::MeetingExtrasModule() {
    // Looked for where a linked library of the program would be (not on Qt's plugin paths).
    // RTLD_NODELETE: the last close leaves it mapped.
    const QByteArray path = modulePath(kFileName);
    m_handle = ::dlopen(path.isEmpty() ? kFileName : path.constData(),
                        RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        m_error = loaderError();
        return;
    }
    const auto entry = reinterpret_cast<EntryPoint>(::dlsym(m_handle, kEntryPoint));
    if (!entry) {
        m_error = loaderError();
        return;
    }
    m_extras = entry(MeetingExtras::kVersion);
    if (!m_extras)
        m_error = QStringLiteral("%1 is of another version than %2")
                      .arg(QLatin1String(kFileName))
                      .arg(MeetingExtras::kVersion);
}

MeetingExtrasModule::~MeetingExtrasModule() {
    if (m_handle)
        ::dlclose(m_handle);
}

} // namespace mavunt::ui
