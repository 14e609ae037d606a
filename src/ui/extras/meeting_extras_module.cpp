#include "ui/extras/meeting_extras.h"

#include <dlfcn.h>

namespace mavunt::ui {

namespace {

using EntryPoint = const MeetingExtras* (*)(int version);

QString loaderError() {
    const char* error = ::dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown error");
}

} // namespace

MeetingExtrasModule::MeetingExtrasModule() {
    // Called from the program itself (not through Qt's library loader), so that the file is
    // looked for on the program's own run path, as a linked library would be. RTLD_NODELETE: the
    // last close leaves it mapped.
    m_handle = ::dlopen(kFileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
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
