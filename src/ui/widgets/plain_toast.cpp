#include "ui/widgets/plain_toast.h"

#include "ui/widgets/custom_toast.h"

namespace mavunt::ui {

void showPlainToast(QWidget* context, const QString& text, ToastLength length) {
    // The same overlay as customToast, so the two kinds queue one after the other instead of
    // drawing over each other; the lock table is left alone.
    if (ToastOverlay* overlay = ensureToastOverlay(context))
        overlay->enqueue({text, {}, toastSeconds(length)});
}

} // namespace mavunt::ui
