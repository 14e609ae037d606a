#include "core/task_scope.h"

namespace mavunt::core {

TaskScope::TaskScope(QObject* parent) : QObject(parent) {}

// QObject::destroyed, emitted after this body, is what cancels the scope's calls.
TaskScope::~TaskScope() = default;

} // namespace mavunt::core
