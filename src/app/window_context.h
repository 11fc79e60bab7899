// What the window adds to a context: its folder dialog and the desktop's link handler as the toolkit
// reaches them, the page pictures and the image providers the screens load through, the settings
// screen's helpers, and the registrations where QML's singletons find these. It goes before the
// context it was made for.
#pragma once

#include "app/app_context.h"

#include <memory>

class CookieBinding;
class DialogFolderChooser;
class PagePictures;
class QQmlEngine;
class UpdateCheck;
class WindowUrlOpener;

class WindowContext {
public:
    // Made before the context: the window's own chooser and link handler for it to use.
    struct Desktop {
        Desktop();
        ~Desktop();
        std::unique_ptr<DialogFolderChooser> folderDialog;
        std::unique_ptr<WindowUrlOpener> urlOpener;
        // `options` with these filled in where it names none.
        AppContextOptions contextOptions(AppContextOptions options = {}) const;
    };

    // `desktop` (when given) must outlive this; without it the folder dialog is one of its own,
    // shown to QML but never asked by the context.
    explicit WindowContext(AppContext &context, Desktop *desktop = nullptr);
    ~WindowContext();
    WindowContext(const WindowContext &) = delete;
    WindowContext &operator=(const WindowContext &) = delete;

    AppContext &context() const { return m_context; }
    DialogFolderChooser &folderDialog() const { return *m_folderDialog; }
    PagePictures &pagePictures();
    CookieBinding &cookieBinding();
    UpdateCheck &updateCheck();

    // Gives an engine what the screens load through: the pictures' image providers.
    void prepareEngine(QQmlEngine &engine);

private:
    AppContext &m_context;
    std::unique_ptr<DialogFolderChooser> m_ownFolderDialog;
    DialogFolderChooser *m_folderDialog = nullptr;
    std::unique_ptr<PagePictures> m_pagePictures;
    std::unique_ptr<CookieBinding> m_cookieBinding;
    std::unique_ptr<UpdateCheck> m_updateCheck;
};
