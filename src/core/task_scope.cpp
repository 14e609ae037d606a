#include "core/task_scope.h"

namespace mavunt::core {

TaskScope::TaskScope(QObject* parent) : QObject(parent) {}

// The awaiters resume on later turns; the tasks' frames free themselves as they end.
TaskScope::~TaskScope() {
    cancel();
}

void TaskScope::cancel() {
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    emit cancelled();
}

} // namespace mavunt::core
