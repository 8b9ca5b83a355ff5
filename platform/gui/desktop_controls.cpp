// The MPRIS2 player on the session bus, answered by hand from one object (no generated
// adaptors): the method calls become events for the loop, the properties come from the state
// the program last published.
#include "desktop_controls.h"
#include "gui_widgets.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// The single object path: PlayerObject answers only calls made to it, and every signal sent here
// carries it.
const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString RootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

// Describes the object for introspection: the Introspect reply in Answer wraps it in a node
// element, and introspect() returns it as it stands.
const char* const InterfacesXml = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/><method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/><property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/><property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/><method name="Previous"/><method name="Pause"/><method name="PlayPause"/>
  <method name="Stop"/><method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/><property name="Rate" type="d" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/><property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/><property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/><property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/><property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/><property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg name="interface_name" type="s" direction="in"/><arg name="property_name" type="s" direction="in"/><arg name="value" type="v" direction="out"/></method>
  <method name="GetAll"><arg name="interface_name" type="s" direction="in"/><arg name="properties" type="a{sv}" direction="out"/></method>
  <method name="Set"><arg name="interface_name" type="s" direction="in"/><arg name="property_name" type="s" direction="in"/><arg name="value" type="v" direction="in"/></method>
  <signal name="PropertiesChanged"><arg name="interface_name" type="s"/><arg name="changed_properties" type="a{sv}"/><arg name="invalidated_properties" type="as"/></signal>
</interface>
<interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg name="xml_data" type="s" direction="out"/></method>
</interface>
<interface name="org.freedesktop.DBus.Peer">
  <method name="Ping"/><method name="GetMachineId"><arg name="machine_uuid" type="s" direction="out"/></method>
</interface>
)";

// state is the last published MediaState, which the next publication is compared against to find
// what changed; requestedVolume and requestedPosition keep what the latest Set or Seek asked for
// until the loop reads them after the pushed command.
struct Offered {
    QString busName;
    QString identity;
    QString desktopEntry;
    MediaState state;
    std::int64_t positionMicroseconds = 0;
    double requestedVolume = 0.0;
    std::int64_t requestedPosition = 0;
};
// Null except between a successful OfferDesktopControls and WithdrawDesktopControls; the public
// functions check it, and the property builders take it as set.
std::unique_ptr<Offered> offered;

QString StatusName(MediaStatus status) {
    switch (status) {
    case MediaStatus::Playing: return QStringLiteral("Playing");
    case MediaStatus::Paused: return QStringLiteral("Paused");
    default: return QStringLiteral("Stopped");
    }
}

QVariantMap Metadata(const MediaState& state) {
    QVariantMap metadata;
    // Track 0 means nothing has started yet, so only the interface's no-track path is given and
    // every other key is left out.
    if (state.track == 0) {
        metadata[QStringLiteral("mpris:trackid")] =
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
        return metadata;
    }
    // The track counter gives each started track its own object path, for example track 7 ends in
    // /track/7; SetPosition is compared against this path.
    metadata[QStringLiteral("mpris:trackid")] =
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/muzyka/Muzyka/track/%1").arg(state.track)));
    metadata[QStringLiteral("xesam:title")] = ScreenText(state.title);
    // The artist goes out as a list of one string. An empty artist or album is omitted, and so is
    // a length of 0.
    if (!state.artist.empty()) metadata[QStringLiteral("xesam:artist")] = QStringList{ScreenText(state.artist)};
    if (!state.album.empty()) metadata[QStringLiteral("xesam:album")] = ScreenText(state.album);
    if (state.lengthMicroseconds > 0) metadata[QStringLiteral("mpris:length")] = qlonglong(state.lengthMicroseconds);
    return metadata;
}

QVariantMap RootProperties() {
    return {
        {QStringLiteral("CanQuit"), true},
        {QStringLiteral("CanRaise"), true},
        {QStringLiteral("HasTrackList"), false},
        {QStringLiteral("Identity"), offered->identity},
        {QStringLiteral("DesktopEntry"), offered->desktopEntry},
        {QStringLiteral("SupportedUriSchemes"), QStringList()},
        {QStringLiteral("SupportedMimeTypes"), QStringList()},
    };
}

// The properties that change with the state; PropertiesChanged names these.
const QString ChangingPropertyNames[] = {
    QStringLiteral("PlaybackStatus"), QStringLiteral("Metadata"), QStringLiteral("Volume"), QStringLiteral("CanGoNext"),
    QStringLiteral("CanGoPrevious"),  QStringLiteral("CanPlay"),  QStringLiteral("CanPause"), QStringLiteral("CanSeek"),
};
// The values are listed in the order of ChangingPropertyNames, and the differs array in
// PublishMediaState follows that order too, so a property added here must be added to all three in
// the same place.
QVariantMap ChangingPlayerProperties(const MediaState& state) {
    const QVariant values[] = {StatusName(state.status), Metadata(state), state.volume,   state.canGoNext,
                               state.canGoPrevious,      state.canPlay,   state.canPause, state.canSeek};
    QVariantMap properties;
    for (std::size_t i = 0; i < std::size(values); ++i) properties.insert(ChangingPropertyNames[i], values[i]);
    return properties;
}

// Position is not one of the changing properties: it is answered on request from the last
// published value, and the rate is fixed at 1.
QVariantMap PlayerProperties() {
    QVariantMap properties = ChangingPlayerProperties(offered->state);
    properties[QStringLiteral("Position")] = qlonglong(offered->positionMicroseconds);
    properties[QStringLiteral("Rate")] = 1.0;
    properties[QStringLiteral("MinimumRate")] = 1.0;
    properties[QStringLiteral("MaximumRate")] = 1.0;
    properties[QStringLiteral("CanControl")] = true;
    return properties;
}

// An unknown interface yields an empty map, so GetAll answers with no properties and Get with
// UnknownProperty.
QVariantMap PropertiesOf(const QString& interface) {
    if (interface == RootInterface) return RootProperties();
    if (interface == PlayerInterface) return PlayerProperties();
    return {};
}

// Methods without arguments, matched by name alone for method calls and signalled calls alike;
// each pushes its command.
const struct {
    const char* name;
    MediaCommand command;
} Commands[] = {
    {"PlayPause", MediaPlayPause}, {"Play", MediaPlay},   {"Pause", MediaPause}, {"Stop", MediaStop},
    {"Next", MediaNext},           {"Previous", MediaPrevious}, {"Raise", MediaRaise}, {"Quit", MediaQuit},
};

// Window and control are NoNumber because the command belongs to no window; the loop reads the
// command from the event's type.
void PushCommand(MediaCommand command) { PushEvent({EventMedia, NoNumber, NoNumber, command}); }

QDBusMessage Properties(const QDBusMessage& message, const QString& member, const QList<QVariant>& arguments) {
    QString interface = arguments.value(0).toString();
    // The argument count picks the member's form: GetAll takes one, Get two, Set three; any other
    // count falls through to InvalidArgs.
    if (member == QLatin1String("GetAll") && arguments.size() == 1) return message.createReply(PropertiesOf(interface));
    QString name = arguments.value(1).toString();
    if (member == QLatin1String("Get") && arguments.size() == 2) {
        QVariantMap all = PropertiesOf(interface);
        if (!all.contains(name))
            return message.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("No property %1").arg(name));
        // Get wraps the value in a variant, as its signature v requires, while GetAll returns the
        // map as it is.
        return message.createReply(QVariant::fromValue(QDBusVariant(all.value(name))));
    }
    if (member == QLatin1String("Set") && arguments.size() == 3) {
        // Volume on the player interface is the one writable property, matching its readwrite
        // access in InterfacesXml.
        if (interface != PlayerInterface || name != QLatin1String("Volume"))
            return message.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("%1 is read-only").arg(name));
        bool number = false;
        double level = arguments[2].value<QDBusVariant>().variant().toDouble(&number);
        // level != level holds only for NaN, which std::clamp would let through unchanged.
        if (!number || level != level)
            return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Volume takes a number"));
        // Numbers out of range are clamped, not refused: 1.7 is kept as 1.0 and -0.2 as 0.0; the
        // loop reads the level through RequestedMediaVolume after the MediaSetVolume event.
        offered->requestedVolume = std::clamp(level, 0.0, 1.0);
        PushCommand(MediaSetVolume);
        return message.createReply();
    }
    return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Bad call of %1").arg(member));
}

// What a call asks of the player, and the reply it is given when it asks for one.
QDBusMessage Answer(const QDBusMessage& message) {
    const QString interface = message.interface(), member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (interface == PropertiesInterface) return Properties(message, member, arguments);
    if (interface == IntrospectableInterface && member == QLatin1String("Introspect"))
        return message.createReply(QStringLiteral("<node>%1</node>").arg(QString::fromLatin1(InterfacesXml)));
    // Command names are matched whatever interface the call names, once the Properties and
    // Introspectable interfaces have been ruled out.
    for (const auto& command : Commands)
        if (member == QLatin1String(command.name)) {
            PushCommand(command.command);
            return message.createReply();
        }
    // A move: by an offset from the place now, or to a place of the track that plays (one of
    // another track, or before the start, changes nothing, as the interface has it).
    if (member == QLatin1String("Seek") || member == QLatin1String("SetPosition")) {
        bool byOffset = member == QLatin1String("Seek");
        // Seek reads its offset from the first argument, SetPosition its place from the second.
        QVariant place = arguments.value(byOffset ? 0 : 1);
        if (!place.canConvert<qlonglong>() || (!byOffset && arguments.size() != 2))
            return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Bad call of %1").arg(member));
        // Example: with 30 000 000 published, a Seek of -40 000 000 gives -10 000 000, which the
        // max below turns into 0; a SetPosition to a negative place is ignored instead.
        std::int64_t position = byOffset ? offered->positionMicroseconds + place.toLongLong() : place.toLongLong();
        QString trackId = byOffset ? QString() : arguments.value(0).value<QDBusObjectPath>().path();
        // The track id is rebuilt from the published state, so a SetPosition naming a track that
        // has since been replaced does nothing.
        bool thisTrack = byOffset || trackId == Metadata(offered->state).value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
        if (offered->state.canSeek && thisTrack && (byOffset || position >= 0)) {
            offered->requestedPosition = std::max<std::int64_t>(0, position);
            PushCommand(MediaSeek);
        }
        // Moves that are ignored still get an empty reply, not an error.
        return message.createReply();
    }
    if (member == QLatin1String("OpenUri"))
        return message.createErrorReply(QDBusError::NotSupported, QStringLiteral("This player opens no addresses"));
    return message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No method %1").arg(member));
}

class PlayerObject : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return QString::fromLatin1(InterfacesXml); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false tells the connection that this object did not handle the message.
        if (message.type() != QDBusMessage::MethodCallMessage || message.path() != ObjectPath) return false;
        QDBusMessage reply = Answer(message);
        // The call has already acted by this point; only the reply is left out when the caller
        // asked for none.
        if (!message.isReplyRequired()) return true;
        // Whether the send succeeded is what the connection is told about handling the message.
        return connection.send(reply);
    }
};

// A desktop's key binding often sends the player's methods as signals addressed to the player
// (dbus-send without --print-reply or --type=method_call): they act as the calls do.
class SignalledCalls : public QObject {
    Q_OBJECT
  public Q_SLOTS:
    // The reply that Answer builds is dropped, since a signal has no caller to answer.
    void Take(const QDBusMessage& message) { Answer(message); }
};
// Made by TakeSignalledCalls and deleted by WithdrawDesktopControls.
SignalledCalls* signalledCalls = nullptr;

void TakeSignalledCalls(QDBusConnection& bus) {
    signalledCalls = new SignalledCalls;
    for (const auto& command : Commands) {
        // Raise and Quit belong to the root interface and the rest to the player interface, as in
        // InterfacesXml.
        bool root = command.command == MediaRaise || command.command == MediaQuit;
        bus.connect(QString(), ObjectPath, root ? RootInterface : PlayerInterface, QLatin1String(command.name), signalledCalls,
                    SLOT(Take(QDBusMessage)));
    }
    // A signalled Properties.Set reaches Properties as well, so the volume can be set that way
    // too.
    bus.connect(QString(), ObjectPath, PropertiesInterface, QStringLiteral("Set"), signalledCalls, SLOT(Take(QDBusMessage)));
}

PlayerObject* playerObject = nullptr;

void SendPropertiesChanged(const QString& interface, const QVariantMap& changed) {
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, PropertiesInterface, QStringLiteral("PropertiesChanged"));
    // The invalidated list is empty: every changed property is sent with its new value.
    signal << interface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

} // namespace

// Works without offering anything: it only asks the bus whether the name is held.
bool RaiseRunningPlayer(const std::string& name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString busName = QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromStdString(name);
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(busName)) return false;
    QDBusMessage raise = QDBusMessage::createMethodCall(busName, ObjectPath, RootInterface, QStringLiteral("Raise"));
    // Blocks for up to 2000 ms; an error reply or a timeout counts as not raised.
    return bus.call(raise, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

bool OfferDesktopControls(const std::string& name, const std::string& identity, const std::string& desktopEntry,
                          std::string& whyNot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QString reason = bus.lastError().message();
        whyNot = "no session bus" + (reason.isEmpty() ? std::string() : " (" + reason.toStdString() + ")");
        return false;
    }
    // The answers of PlayerObject read offered, so it exists before the object is registered.
    offered = std::make_unique<Offered>();
    offered->identity = QString::fromStdString(identity);
    offered->desktopEntry = QString::fromStdString(desktopEntry);
    playerObject = new PlayerObject;
    // SingleNode: the object answers only its own path, not the paths below it.
    if (!bus.registerVirtualObject(ObjectPath, playerObject, QDBusConnection::SingleNode)) {
        whyNot = "the bus refused the player object";
        // Undoes what was set up so far, leaving offered and playerObject null as they were before
        // the call.
        WithdrawDesktopControls();
        return false;
    }
    QString busName = QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromStdString(name);
    if (!bus.registerService(busName)) {
        // Example: with process id 4321 the name tried next is
        // org.mpris.MediaPlayer2.NAME.instance4321.
        busName += QStringLiteral(".instance%1").arg(::getpid());
        if (!bus.registerService(busName)) {
            whyNot = "the bus refused the name " + busName.toStdString() + ": " + bus.lastError().message().toStdString();
            WithdrawDesktopControls();
            return false;
        }
    }
    offered->busName = busName;
    // Signalled calls are listened for only once a name is held.
    TakeSignalledCalls(bus);
    return true;
}

void PublishMediaState(const MediaState& state, std::int64_t positionMicroseconds) {
    if (!offered) return;
    // Stored even when nothing else changed; the position never sends PropertiesChanged and is
    // read only through Get or GetAll.
    offered->positionMicroseconds = positionMicroseconds;
    // A repeated state sends nothing; the defaulted comparison covers every field of MediaState.
    if (state == offered->state) return;
    // before refers into offered, so the differences are taken before the state is overwritten
    // below.
    const MediaState& before = offered->state;
    // Example: when only the volume moves, only the third entry is true and the signal carries
    // Volume alone; any change to track, title, artist, album or length sends the whole Metadata
    // again.
    const bool differs[] = {
        state.status != before.status,
        state.track != before.track || state.title != before.title || state.artist != before.artist ||
            state.album != before.album || state.lengthMicroseconds != before.lengthMicroseconds,
        state.volume != before.volume,
        state.canGoNext != before.canGoNext,
        state.canGoPrevious != before.canGoPrevious,
        state.canPlay != before.canPlay,
        state.canPause != before.canPause,
        state.canSeek != before.canSeek,
    };
    const QVariantMap now = ChangingPlayerProperties(state);
    QVariantMap changed;
    for (std::size_t i = 0; i < std::size(differs); ++i)
        if (differs[i]) changed.insert(ChangingPropertyNames[i], now.value(ChangingPropertyNames[i]));
    offered->state = state;
    SendPropertiesChanged(PlayerInterface, changed);
}

void PublishMediaPosition(std::int64_t positionMicroseconds) {
    // No signal follows: Position is a property that is read on request.
    if (offered) offered->positionMicroseconds = positionMicroseconds;
}

// Both readers return the last requested value until a later call replaces it; reading does not
// clear it.
double RequestedMediaVolume() { return offered ? offered->requestedVolume : 0.0; }

std::int64_t RequestedMediaPosition() { return offered ? offered->requestedPosition : 0; }

void AnnounceMediaSeek(std::int64_t positionMicroseconds) {
    if (!offered) return;
    // The stored position is updated as well, so a Get right after the signal agrees with it.
    offered->positionMicroseconds = positionMicroseconds;
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, PlayerInterface, QStringLiteral("Seeked"));
    signal << qlonglong(positionMicroseconds);
    QDBusConnection::sessionBus().send(signal);
}

void WithdrawDesktopControls() {
    // A second call, or a call with nothing offered, does nothing.
    if (!offered && !playerObject) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name is given back before the object is unregistered; busName is empty when the offer
    // stopped before a name was held.
    if (offered && !offered->busName.isEmpty()) bus.unregisterService(offered->busName);
    if (playerObject) bus.unregisterObject(ObjectPath);
    delete signalledCalls; // its connections go with it
    signalledCalls = nullptr;
    // Deleted only after unregisterObject, so the connection no longer points at it.
    delete playerObject;
    playerObject = nullptr;
    offered.reset();
}

#include "desktop_controls.moc"
