/*
 * Joins the toolkit's side of the window to an AppContext. Desktop is made first and lends its
 * folder chooser and link opener to the context's options; WindowContext then registers functions
 * through which QML's singletons find the context's controllers and the window's own helpers.
 * Those helpers are made on first use and released before the context they refer to. An engine
 * gets its image providers from prepareEngine(), which has to run before the engine loads pictures
 * through them.
 */
#include "app/window_context.h"

#include "app/qml_types.h"
#include "core/state/instance_registry.h"
#include "features/downloads/folder_dialog.h"
#include "features/home/page_pictures.h"
#include "features/home/resolve_controller.h"
#include "features/settings/cookie_binding.h"
#include "features/settings/update_check.h"
#include "features/shell/rounded_picture_provider.h"

#include <QQmlEngine>

WindowContext::Desktop::Desktop()
    : folderDialog(std::make_unique<DialogFolderChooser>(nullptr))
    , urlOpener(std::make_unique<WindowUrlOpener>())
{}

// Defined here, where the member types are complete; the header only declares them, and a
// unique_ptr cannot delete an incomplete type.
WindowContext::Desktop::~Desktop() = default;

AppContextOptions WindowContext::Desktop::contextOptions(AppContextOptions options) const
{
    // A chooser or opener the caller named stays. The pointers filled in are borrowed, so this
    // Desktop must outlive the context that receives them.
    if (!options.folderChooser)
        options.folderChooser = folderDialog.get();
    if (!options.urlOpener)
        options.urlOpener = urlOpener.get();
    return options;
}

WindowContext::WindowContext(AppContext &context, Desktop *desktop)
    : m_context(context)
{
    if (desktop) {
        m_folderDialog = desktop->folderDialog.get();
    } else {
        m_ownFolderDialog = std::make_unique<DialogFolderChooser>(nullptr);
        m_folderDialog = m_ownFolderDialog.get();
    }
    // One context at a time: a newer one replaces these registrations.
    AppContext *c = &m_context;
    // The registry is given functions, keyed by this object as owner. They capture the context's
    // address, so they are valid only until withdraw() in the destructor.
    InstanceRegistry::provide<AuthController>(this, [c] { return &c->authControllerProvider(); });
    InstanceRegistry::provide<ResolveController>(this, [c] { return &c->resolveProvider(); });
    InstanceRegistry::provide<DownloadController>(this, [c] { return &c->downloadProvider(); });
    InstanceRegistry::provide<SettingsController>(this, [c] { return &c->settingsProvider(); });
    InstanceRegistry::provide<NavigationIndex>(this, [c] { return &c->navigationIndexProvider(); });
    InstanceRegistry::provide<HistoryProvider>(this, [c] { return &c->historyProvider(); });
    InstanceRegistry::provide<CookieStatusProvider>(this, [c] { return &c->cookieStatusProvider(); });
    InstanceRegistry::provide<AdConfigProvider>(this, [c] { return &c->adConfigProvider(); });
    InstanceRegistry::provide<RemoteConfigController>(this, [c] { return &c->remoteConfigProvider(); });
    InstanceRegistry::provide<Links>(this, [c] { return &c->linksProvider(); });
    InstanceRegistry::provide<DialogFolderChooser>(this, [this] { return m_folderDialog; });
    InstanceRegistry::provide<PagePictures>(this, [this] { return &pagePictures(); });
    InstanceRegistry::provide<CookieBinding>(this, [this] { return &cookieBinding(); });
    InstanceRegistry::provide<UpdateCheck>(this, [this] { return &updateCheck(); });
}

WindowContext::~WindowContext()
{
    // First of all, so that no lookup can call a function that refers to this object while its
    // members go.
    InstanceRegistry::withdraw(this);
    // Before the context's services they hold on to.
    m_updateCheck.reset();
    m_cookieBinding.reset();
    m_pagePictures.reset();
}

PagePictures &WindowContext::pagePictures()
{
    // Made on the first call and the same object afterwards, so the registry and prepareEngine()
    // share one set of pictures.
    if (!m_pagePictures)
        m_pagePictures = std::make_unique<PagePictures>(m_context.apiClientProvider(), nullptr);
    return *m_pagePictures;
}

CookieBinding &WindowContext::cookieBinding()
{
    if (!m_cookieBinding)
        m_cookieBinding = std::make_unique<CookieBinding>(m_context.repositoryProvider(),
                                                          m_context.cookieStatusProvider(), nullptr);
    return *m_cookieBinding;
}

UpdateCheck &WindowContext::updateCheck()
{
    if (!m_updateCheck)
        m_updateCheck = std::make_unique<UpdateCheck>(m_context.configService(), m_context.remoteConfigProvider(),
                                                      nullptr);
    return *m_updateCheck;
}

void WindowContext::prepareEngine(QQmlEngine &engine)
{
    // The engine takes ownership of an image provider added to it, which is why the plain new
    // below has no matching delete. This call also makes the PagePictures if nothing has asked for
    // them yet.
    engine.addImageProvider(PagePictures::kProviderId, pagePictures().makeProvider());
    engine.addImageProvider(RoundedPictureProvider::kProviderId, new RoundedPictureProvider);
}
