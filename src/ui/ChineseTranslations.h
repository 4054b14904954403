#pragma once
// Qt's own texts (file dialog, context menus, detail buttons) in Chinese, like the program's.

class QCoreApplication;

namespace yunxia::ui {

// Loads Qt's zh_CN translations into app for its lifetime; false when they are not installed
// (the texts then stay English).
bool InstallChineseTranslations(QCoreApplication& app);

} // namespace yunxia::ui
