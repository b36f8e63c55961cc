#include "platform/portal/portal_request.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <atomic>

#include "platform/app_id.h"

namespace zelvo::linux_platform {

namespace {

const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

QString requestPath(const QDBusConnection& bus, const QString& token) {
    // The portal names the Request after the caller's unique name, ":1.42" -> "1_42".
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    return kPortalPath + "/request/" + sender + "/" + token;
}

}  // namespace

PortalSignals::PortalSignals(const QDBusConnection& bus, const QString& interface,
                             std::initializer_list<const char*> names, std::function<void(const QDBusMessage&)> handler)
    : sink_(std::move(handler)) {
    auto connection = bus;
    for (const char* name : names)
        connection.connect(kPortalService, kPortalPath, interface, name, &sink_, SLOT(deliver(QDBusMessage)));
}

QString nextPortalToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("zelvo%1").arg(++counter);
}

std::string portalErrorOf(const QDBusMessage& reply) {
    const std::string message = reply.errorMessage().toStdString();
    return reply.errorName().toStdString() + (message.empty() ? "" : ": " + message);
}

QDBusMessage portalMethod(const QString& interface, const QString& method, const QList<QVariant>& arguments) {
    auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
    message.setArguments(arguments);
    return message;
}

QDBusConnection connectToPortalBus(const std::string& busAddress, const QString& name) {
    QDBusConnection bus = busAddress.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                             : QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
    if (bus.isConnected())
        bus.call(portalMethod(QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"),
                              {QString::fromLatin1(platform::kAppId), QVariantMap()}),
                 QDBus::Block, kPortalCallTimeoutMs);
    return bus;
}

std::optional<QVariant> portalProperty(const QDBusConnection& bus, const QString& interface, const QString& name) {
    const auto reply =
        bus.call(portalMethod("org.freedesktop.DBus.Properties", "Get", {interface, name}), QDBus::Block,
                 kPortalCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) return std::nullopt;
    return qdbus_cast<QDBusVariant>(reply.arguments()[0]).variant();
}

PortalRequest::PortalRequest(const QDBusConnection& bus, Answer answer)
    : bus_(bus), answer_(std::move(answer)), sink_([this](const QDBusMessage& response) { deliver(response); }) {}

PortalRequest::~PortalRequest() {
    if (path_.isEmpty()) return;
    bus_.disconnect(kPortalService, path_, kRequest, "Response", &sink_, SLOT(deliver(QDBusMessage)));
}

QDBusMessage PortalRequest::call(const QString& interface, const QString& method, QList<QVariant> arguments,
                                 QVariantMap options) {
    const QString token = nextPortalToken();
    options["handle_token"] = token;
    arguments.push_back(options);
    path_ = requestPath(bus_, token);
    bus_.connect(kPortalService, path_, kRequest, "Response", &sink_, SLOT(deliver(QDBusMessage)));
    return bus_.call(portalMethod(interface, method, arguments), QDBus::Block, kPortalCallTimeoutMs);
}

void PortalRequest::deliver(const QDBusMessage& response) {
    const auto args = response.arguments();
    if (args.size() < 2) return;
    const unsigned code = args[0].toUInt();
    answer_(code, code == 0 ? qdbus_cast<QVariantMap>(args[1]) : QVariantMap());
}

std::optional<QVariantMap> requestAndWait(const QDBusConnection& bus, const QString& interface, const QString& method,
                                          QList<QVariant> arguments, QVariantMap options, std::string& why) {
    std::optional<QVariantMap> results;
    QEventLoop loop;
    PortalRequest request(bus, [&](unsigned code, const QVariantMap& answer) {
        if (code == 0)
            results = answer;
        else
            why = method.toStdString() + (code == 1 ? " was cancelled" : " failed");
        loop.quit();
    });
    const auto reply = request.call(interface, method, std::move(arguments), std::move(options));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        why = portalErrorOf(reply);
        return std::nullopt;
    }
    QTimer::singleShot(kPortalCallTimeoutMs, &loop, [&] {
        why = method.toStdString() + " got no answer";
        loop.quit();
    });
    if (!results && why.empty()) loop.exec();
    return results;
}

QString portalSessionHandle(const QVariant& value) {
    return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path()
                                                               : value.toString();
}

}  // namespace zelvo::linux_platform
