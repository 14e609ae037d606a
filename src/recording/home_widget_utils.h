#pragma once

#include <QCoroTask>

namespace mavunt::recording {

// The recording status of a home-screen widget. The desktop has no such widget, so both calls
// complete at once and change nothing; the recording engine calls them where a platform with a
// widget would show idle or an error.
class HomeWidgetUtils {
public:
    static QCoro::Task<void> setIdle() { co_return; }
    static QCoro::Task<void> setError() { co_return; }
};

} // namespace mavunt::recording
