#pragma once

// Qt's own texts (the open-file dialog, the error box's button) in the
// user's language, from the system's translations of Qt where they are
// installed; the window's own texts stay as they are.
void installQtTranslations();
