#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace zelvo::linux_platform {

// What every portal client here talks to: xdg-desktop-portal's one object.
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Long enough for a portal started on demand by the bus; no portal at all fails at once.
inline constexpr int kPortalCallTimeoutMs = 5000;

// Hands every D-Bus signal it is connected to over to a function, on its own thread.
class SignalSink : public QObject {
    Q_OBJECT
public:
    explicit SignalSink(std::function<void(const QDBusMessage&)> handler) : handler_(std::move(handler)) {}
public slots:
    void deliver(const QDBusMessage& message) { handler_(message); }

private:
    std::function<void(const QDBusMessage&)> handler_;
};

// Signals of a portal interface, handed to a function for as long as this exists.
class PortalSignals {
public:
    PortalSignals(const QDBusConnection& bus, const QString& interface, std::initializer_list<const char*> names,
                  std::function<void(const QDBusMessage&)> handler);

private:
    SignalSink sink_;
};

// A fresh handle token for a portal call, unique in the process.
QString nextPortalToken();

// "name: message" of an error reply.
std::string portalErrorOf(const QDBusMessage& reply);

QDBusMessage portalMethod(const QString& interface, const QString& method, const QList<QVariant>& arguments);

// A property of a portal interface; none when the portal or the interface is not there.
// A new connection to the portal's bus, named, with Zelvo's app id registered on it where the
// portal knows host applications (xdg-desktop-portal 1.19 and later: before any other call, so
// that its dialogs and permissions name Zelvo's desktop entry). An older portal has no such
// interface, and its answer is ignored.
QDBusConnection connectToPortalBus(const std::string& busAddress, const QString& name);

std::optional<QVariant> portalProperty(const QDBusConnection& bus, const QString& interface, const QString& name);

// A call to a portal method whose answer comes later, as the Response of the Request object
// the call makes. The Response is listened for before the call: the portal may answer
// before the call returns. Stops listening when destroyed.
class PortalRequest {
public:
    // The portal's code (0 granted, 1 cancelled by the user, 2 failed) and, when granted,
    // its results.
    using Answer = std::function<void(unsigned code, const QVariantMap& results)>;

    PortalRequest(const QDBusConnection& bus, Answer answer);
    ~PortalRequest();
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

    // The options gain the Request's handle token. An error reply is the portal refusing the
    // call outright: no answer follows.
    QDBusMessage call(const QString& interface, const QString& method, QList<QVariant> arguments, QVariantMap options);

private:
    void deliver(const QDBusMessage& response);

    QDBusConnection bus_;
    Answer answer_;
    SignalSink sink_;
    QString path_;
};

// Calls a portal method and waits for its Request's Response, running an event loop of its
// own meanwhile: the results, or why not.
std::optional<QVariantMap> requestAndWait(const QDBusConnection& bus, const QString& interface, const QString& method,
                                          QList<QVariant> arguments, QVariantMap options, std::string& why);

// A session handle as a portal gives it: a string by the interfaces' description, an
// object path from some portals.
QString portalSessionHandle(const QVariant& value);

}  // namespace zelvo::linux_platform
