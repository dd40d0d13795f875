/*
 * Builds what the status page serves from a snapshot of the bridge: the HTML page, the script it
 * loads, the status and journal as JSON, and the scrubbing of secrets and result bodies. The
 * formatters escape what they put into markup but scrub no secrets themselves, so what they are
 * given must already have passed through the withoutSecrets overloads. The page and the JSON list
 * only journal entries that are still waiting, and both name levels through levelName. The page's
 * markup gives ids to the parts the script replaces on each refresh and to the resend controls, so
 * the two must keep the same ids.
 */
#include "statuspage/statusdocuments.h"

#include "core/statustext.h"
#include "protocol/buildinfo.h"
#include "statuspage/reasontext.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// Every text from the bridge that reaches the page passes through this. That includes attribute
// values such as the checkbox key and the time title, which rely on toHtmlEscaped also escaping
// the double quote.
QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

// The parsed timestamp is shown in one fixed layout, to the second. An entry whose time did not
// parse falls back to its time string as it stands.
QString entryTime(const JournalEntry &entry)
{
    return entry.when.isValid() ? entry.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                : entry.time;
}

// Why a superseded entry is listed but not counted.
QString supersededText(const JournalEntry &entry)
{
    // %1 is put in unescaped here; the page escapes the whole sentence when it shows it.
    return QStringLiteral("superseded: the heat was stored again at %1; resend it on its own to "
                          "store this older body all the same")
        .arg(entry.supersededTime);
}

// Why it waits: for one that failed again, why it failed this time, as the journal list says.
QString entryReason(const JournalEntry &entry)
{
    return entry.state == JournalEntry::State::FailedAgain ? entry.lastReason : entry.reason;
}

QString entryState(const JournalEntry &entry)
{
    // Superseded is checked before the state, so a waiting entry that a newer storing of its heat
    // made obsolete is never shown as plain waiting.
    if (entry.isWaiting() && entry.superseded)
        return QStringLiteral("superseded");
    // The switch names every state and has no default, so compilers that check switch coverage
    // flag a state added later. Waiting breaks out to the shared fallback.
    switch (entry.state) {
    case JournalEntry::State::Waiting:
        break;
    case JournalEntry::State::Stored:
        return QStringLiteral("stored on resend");
    case JournalEntry::State::FailedAgain:
        return QStringLiteral("failed again");
    }
    return QStringLiteral("waiting");
}

QString databaseState(const BridgeStatus &status)
{
    // An empty server name reads as none even while databaseKnown is false. Only with a server set
    // does an unknown link read as connecting.
    if (status.databaseServer.isEmpty())
        return QStringLiteral("none");
    if (!status.databaseKnown)
        return QStringLiteral("connecting");
    return status.databaseLinked ? QStringLiteral("linked") : QStringLiteral("unavailable");
}

// This is inlined into the page's style element. The stale banner stays hidden until the script
// adds the stale class to the body. Below 40em, the media block turns the journal table into
// stacked rows and labels the heat cell with a CSS prefix, because the header row is hidden there.
const char kStyle[] = R"(
:root { font-family: "DejaVu Sans", Verdana, sans-serif; color: #1a1a1a; background: #f4f4f2; }
body { margin: 0 auto; max-width: 60em; padding: 0.8em; }
h1 { font-size: 1.3em; margin: 0; }
h2 { font-size: 1.1em; margin: 1.2em 0 0.4em; }
.meta { color: #5a5a5a; margin: 0.2em 0 0.8em; font-size: 0.9em; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { text-align: left; vertical-align: top; padding: 0.35em 0.5em; border-bottom: 1px solid #ddd; }
table.status th { color: #5a5a5a; font-weight: normal; width: 6.5em; white-space: nowrap; }
table.status td { overflow-wrap: anywhere; }
.attention { color: #a35c00; }
.superseded { color: #5a5a5a; }
.problem { color: #c0142a; font-weight: bold; }
.banner { padding: 0.5em 0.7em; margin: 0 0 0.8em; border-left: 4px solid; background: #fff; }
.banner.problem { border-color: #c0142a; }
.banner.attention { border-color: #a35c00; }
.banner.good { border-color: #2e6b2e; color: #2e6b2e; }
#stale { display: none; }
body.stale #stale { display: block; }
table.journal td.reason { overflow-wrap: anywhere; }
table.journal td.time { white-space: nowrap; }
.note { color: #5a5a5a; font-size: 0.9em; }
form { margin: 0.8em 0; display: flex; flex-wrap: wrap; gap: 0.5em; align-items: center; }
input[type=password] { font: inherit; padding: 0.3em; min-width: 10em; }
button { font: inherit; padding: 0.4em 0.8em; }
@media (max-width: 40em) {
  body { padding: 0.4em; }
  table.journal thead { display: none; }
  table.journal, table.journal tbody, table.journal tr { display: block; }
  table.journal tr { border-bottom: 1px solid #ddd; padding: 0.3em 0; }
  table.journal td { display: inline-block; border: none; padding: 0.1em 0.4em; }
  table.journal td.heat::before { content: "heat "; color: #5a5a5a; }
  table.journal td.reason { display: block; }
}
)";

// This is served on its own through statusPageScript and loaded by the page as /page.js. It looks
// up the ids the page writes: the four swapped parts, stale, the journal checkboxes named key, and
// the resend form's controls. Renaming any of them in statusPageHtml quietly breaks the refresh or
// the buttons. A resend of all waiting entries posts an empty object; otherwise it posts the
// ticked keys.
const char kScript[] = R"('use strict';
// Fetches the page again every two seconds and swaps its parts in, keeping the entries that are
// ticked and the token typed. A bridge that gives no answer within 5 s counts as silent (its
// packets may be dropped, and a fetch alone would wait for minutes): the page then says since
// when nothing came, so that what it shows is never taken for the present.
(function () {
  var parts = ['overall', 'meta', 'status', 'journal'];
  var lastAnswer = new Date();
  var asking = false;
  function clock(when) {
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return two(when.getHours()) + ':' + two(when.getMinutes()) + ':' + two(when.getSeconds());
  }
  function silent() {
    var stale = document.getElementById('stale');
    if (stale) stale.textContent = 'No answer from the bridge since ' + clock(lastAnswer) +
        ': what is shown may be out of date.';
    document.body.classList.add('stale');
  }
  function withinFiveSeconds(url, options) {
    var controller = new AbortController();
    var timer = setTimeout(function () { controller.abort(); }, 5000);
    options.signal = controller.signal;
    return fetch(url, options).then(function (response) {
      return response.text().then(function (text) {
        clearTimeout(timer);
        return { response: response, text: text };
      });
    }, function (error) { clearTimeout(timer); throw error; });
  }
  function refresh() {
    if (asking) return;
    asking = true;
    withinFiveSeconds('/', { cache: 'no-store' }).then(function (answer) {
      asking = false;
      if (!answer.response.ok) throw new Error(String(answer.response.status));
      var next = new DOMParser().parseFromString(answer.text, 'text/html');
      var ticked = {};
      document.querySelectorAll('#journal input[name=key]:checked').forEach(function (box) {
        ticked[box.value] = true;
      });
      parts.forEach(function (id) {
        var now = document.getElementById(id);
        var fresh = next.getElementById(id);
        if (now && fresh) now.replaceWith(document.importNode(fresh, true));
      });
      document.querySelectorAll('#journal input[name=key]').forEach(function (box) {
        box.checked = !!ticked[box.value];
      });
      document.title = next.title;
      lastAnswer = new Date();
      document.body.classList.remove('stale');
    }).catch(function () {
      asking = false;
      silent();
    });
  }
  setInterval(refresh, 2000);

  var form = document.getElementById('resend-form');
  if (!form) return;
  var outcome = document.getElementById('resend-outcome');
  function resend(all) {
    var keys = [];
    if (!all) {
      document.querySelectorAll('#journal input[name=key]:checked').forEach(function (box) {
        keys.push(box.value);
      });
      if (keys.length === 0) { outcome.textContent = 'Tick the entries to send first.'; return; }
    }
    outcome.textContent = 'Sending to the meet database...';
    withinFiveSeconds('/journal/resend', {
      method: 'POST',
      cache: 'no-store',
      headers: { 'Authorization': 'Bearer ' + document.getElementById('token').value,
                 'Content-Type': 'application/json' },
      body: JSON.stringify(all ? {} : { keys: keys })
    }).then(function (answer) {
      var response = answer.response;
      if (response.status === 202) outcome.textContent = 'Sent to the bridge; the list follows.';
      else if (response.status === 401) outcome.textContent = 'The token was not accepted.';
      else if (response.status === 429) outcome.textContent =
          'Too many wrong tokens from here: try again in ' +
          (response.headers.get('Retry-After') || 'a few') + ' s.';
      else outcome.textContent = 'Refused (' + response.status + ').';
      refresh();
    }).catch(function () { outcome.textContent = 'No answer from the bridge.'; });
  }
  document.getElementById('resend-selected').addEventListener('click', function (event) {
    event.preventDefault(); resend(false);
  });
  document.getElementById('resend-all').addEventListener('click', function (event) {
    event.preventDefault(); resend(true);
  });
  form.addEventListener('submit', function (event) { event.preventDefault(); });
})();
)";

} // namespace

QString levelName(BridgeStatus::Level level)
{
    // Good is returned after the switch, so a value outside the three named levels also reads
    // good.
    switch (level) {
    case BridgeStatus::Level::Good:
        break;
    case BridgeStatus::Level::Attention:
        return QStringLiteral("attention");
    case BridgeStatus::Level::Problem:
        return QStringLiteral("problem");
    }
    return QStringLiteral("good");
}

// Shows the two largest nonzero units and pads the second to two digits; smaller units are
// dropped, not rounded. For example, 93784 s is 1 d 02 h (93784 - 86400 = 7384, and 7384 / 3600 =
// 2), and 3930 s is 1 h 05 min.
QString uptimeText(qint64 seconds)
{
    // A negative count is clamped, so it shows as 0 s rather than as negative units.
    seconds = qMax<qint64>(0, seconds);
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    // Taking the remainder by 3600 gives the minutes within the hour directly, since an hour
    // divides a day evenly.
    const qint64 minutes = seconds % 3600 / 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (days > 0)
        return QStringLiteral("%1 d %2 h").arg(days).arg(two(hours));
    if (hours > 0)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(two(minutes));
    if (minutes > 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(two(seconds % 60));
    return QStringLiteral("%1 s").arg(seconds);
}

QString resendOutcomeText(const ResendRun &run)
{
    // A run that could not be read yields its error alone, with no count.
    if (!run.isRead())
        return run.error;
    QString text;
    // Empty outcomes are tested first, so "Nothing was waiting." wins over the stored wording. For
    // example, 3 outcomes with 1 stored and 2 superseded entries read "1 of 3 stored; the others
    // still wait. 2 superseded, passed over."
    if (run.outcomes.isEmpty())
        text = QStringLiteral("Nothing was waiting.");
    else if (run.allStored() && run.outcomes.size() == 1)
        text = QStringLiteral("Stored.");
    else if (run.allStored())
        text = QStringLiteral("All %1 stored.").arg(run.outcomes.size());
    else
        text = QStringLiteral("%1 of %2 stored; the others still wait.")
                   .arg(run.storedCount())
                   .arg(run.outcomes.size());
    if (!run.superseded.isEmpty())
        text += QStringLiteral(" %1 superseded, passed over.").arg(run.superseded.size());
    return text;
}

QString withoutSecrets(QString text, const QStringList &secrets)
{
    // Single texts go through shownText; the journal's reasons use shownReason instead.
    return shownText(text, secrets);
}

BridgeStatus withoutSecrets(BridgeStatus status, const QStringList &secrets)
{
    // Each free-text field is cleaned in place on the copy taken by value. A free-text field added
    // to BridgeStatus goes out unscrubbed unless it is also listed here.
    for (QString *text : {&status.lineName, &status.lineDetail, &status.databaseServer,
                          &status.databaseName, &status.databaseError, &status.filesProblem})
        *text = withoutSecrets(*text, secrets);
    return status;
}

JournalReading withoutSecrets(JournalReading reading, const QStringList &secrets)
{
    // The reading is its own copy. The error and event names go through shownText, the reasons
    // through shownReason.
    reading.error = withoutSecrets(reading.error, secrets);
    for (JournalEntry &entry : reading.entries) {
        entry.reason = shownReason(entry.reason, secrets);
        entry.lastReason = shownReason(entry.lastReason, secrets);
        entry.eventName = shownText(entry.eventName, secrets);
        // The page never shows a body: it holds the athletes' names and times, which are the
        // meet's to publish.
        entry.body.clear();
    }
    return reading;
}

QJsonObject statusJson(const StatusFacts &facts)
{
    // Mirrors the page's status block as data. Each area carries its raw fields, its level name
    // and the same sentence the page shows from statustext, so a client can show either.
    const BridgeStatus &s = facts.status;
    QJsonObject line{{QStringLiteral("name"), s.lineName},
                     {QStringLiteral("open"), s.lineOpen},
                     {QStringLiteral("detail"), s.lineDetail},
                     {QStringLiteral("level"), levelName(s.lineLevel())},
                     {QStringLiteral("text"), statustext::lineText(s)}};
    // lastRequest is null until the request time is valid, so no code or answer time is reported
    // before the first request.
    line.insert(QStringLiteral("lastRequest"),
                s.lastRequestAt.isValid()
                    ? QJsonValue(QJsonObject{
                          {QStringLiteral("code"), s.lastRequestCode},
                          {QStringLiteral("at"), s.lastRequestAt.toString(Qt::ISODateWithMs)},
                          {QStringLiteral("answerMs"), s.lastAnswerMs}})
                    : QJsonValue(QJsonValue::Null));
    const QJsonObject database{{QStringLiteral("server"), s.databaseServer},
                               {QStringLiteral("name"), s.databaseName},
                               {QStringLiteral("state"), databaseState(s)},
                               {QStringLiteral("error"), s.databaseError},
                               {QStringLiteral("inUse"), s.databaseInUse},
                               {QStringLiteral("acceptsWrites"), s.databaseWritable},
                               {QStringLiteral("level"), levelName(s.databaseLevel())},
                               {QStringLiteral("text"), statustext::databaseText(s)}};
    const QJsonObject results{{QStringLiteral("heatsStored"), s.heatsStored},
                              {QStringLiteral("journalWaiting"), s.journalWaiting},
                              {QStringLiteral("level"), levelName(s.resultsLevel())},
                              {QStringLiteral("text"), statustext::resultsText(s)}};
    const QJsonObject files{{QStringLiteral("on"), s.filesOn},
                            {QStringLiteral("problem"), s.filesProblem},
                            {QStringLiteral("level"), levelName(s.filesLevel())},
                            {QStringLiteral("text"), statustext::filesText(s)}};
    // A negative serversAnswered is sent as null, while zero stays 0. Discovery has no level here,
    // matching the page, which always draws it as good.
    const QJsonObject discovery{
        {QStringLiteral("on"), s.discoveryOn},
        {QStringLiteral("serversAnswered"),
         s.serversAnswered < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(s.serversAnswered)},
        {QStringLiteral("text"), statustext::discoveryText(s)}};
    // uptimeSeconds is whatever the facts hold; StatusBoard::facts fills it in at read time.
    return QJsonObject{{QStringLiteral("build"), qint64(hytek::kBuildNumber)},
                       {QStringLiteral("uptimeSeconds"), facts.uptimeSeconds},
                       {QStringLiteral("overall"), levelName(s.overall())},
                       {QStringLiteral("summary"), s.summary()},
                       {QStringLiteral("line"), line},
                       {QStringLiteral("database"), database},
                       {QStringLiteral("results"), results},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("discovery"), discovery},
                       {QStringLiteral("resendAllowed"), facts.resendAllowed}};
}

// Only waiting entries are listed, but the waiting and superseded counts come from the reading
// itself, so they need not match the number of entries. Each entry's key is the same one the
// page's checkboxes carry and a resend posts. An empty resentAt or lastResend is sent as null.
QJsonObject journalJson(const JournalReading &reading, const QString &lastResend)
{
    QJsonArray entries;
    for (const JournalEntry &entry : reading.entries) {
        if (!entry.isWaiting())
            continue;
        entries.append(QJsonObject{{QStringLiteral("key"), entry.key()},
                                   {QStringLiteral("time"), entry.time},
                                   {QStringLiteral("code"), entry.code},
                                   {QStringLiteral("event"), qint64(entry.heat.eventNumber)},
                                   {QStringLiteral("round"), qint64(entry.heat.roundNumber)},
                                   {QStringLiteral("heat"), qint64(entry.heat.heatNumber)},
                                   {QStringLiteral("eventName"), entry.eventName},
                                   {QStringLiteral("reason"), entryReason(entry)},
                                   {QStringLiteral("state"), entryState(entry)},
                                   {QStringLiteral("resentAt"),
                                    entry.resentTime.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                               : QJsonValue(entry.resentTime)}});
    }
    return QJsonObject{
        {QStringLiteral("readable"), reading.status != JournalReading::Status::Unreadable},
        {QStringLiteral("error"), reading.error},
        {QStringLiteral("waiting"), reading.waitingCount()},
        {QStringLiteral("superseded"), reading.supersededCount()},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("lastResend"),
         lastResend.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lastResend)}};
}

// Builds the page as one QString and encodes it as UTF-8 once at the end. Texts from the bridge go
// through html(); captions and fixed markup do not. The elements with ids meta, overall, status
// and journal are what the script swaps on refresh, so each must stay one element wrapping all its
// content.
QByteArray statusPageHtml(const StatusFacts &facts, const JournalReading &reading)
{
    const BridgeStatus &s = facts.status;
    const BridgeStatus::Level overall = s.overall();
    QString page;
    page += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width, "
                           "initial-scale=1\">");
    // The title names the overall state in words, and the script copies the fresh title on each
    // refresh, so a browser tab shows the state without being opened.
    const QString state = overall == BridgeStatus::Level::Good        ? QStringLiteral("all well")
                          : overall == BridgeStatus::Level::Attention ? QStringLiteral("attention")
                                                                      : QStringLiteral("problem");
    page += QStringLiteral("<title>hytekbridge: %1</title>").arg(state);
    page += QStringLiteral("<style>") + QLatin1String(kStyle) + QStringLiteral("</style>");
    // Without script the page still follows the bridge, by loading itself again.
    page += QStringLiteral("<noscript><meta http-equiv=\"refresh\" content=\"2\"></noscript>");
    page += QStringLiteral("</head><body>");
    page += QStringLiteral("<h1>hytekbridge</h1>");
    page += QStringLiteral("<p class=\"meta\" id=\"meta\">build %1 &middot; running %2</p>")
                .arg(hytek::kBuildNumber)
                .arg(html(uptimeText(facts.uptimeSeconds)));
    // This banner is always present but hidden by the stylesheet until the script marks the body
    // stale. The script then rewrites its text with the time of the last answer.
    page += QStringLiteral("<p class=\"banner problem\" id=\"stale\">No answer from the bridge: "
                           "what is shown may be out of date.</p>");
    // levelName goes into the class attribute unescaped, which holds because it returns only three
    // fixed words.
    page += QStringLiteral("<p class=\"banner %1\" id=\"overall\">%2</p>")
                .arg(levelName(overall), html(s.summary()));

    page += QStringLiteral("<table class=\"status\" id=\"status\">");
    // Adds one status line. Its level name becomes the cell's class, so the stylesheet colours
    // attention and problem. Only the text is escaped; the caption and id are fixed strings from
    // the calls below.
    const auto row = [&page](const QString &caption, const QString &text, BridgeStatus::Level level,
                             const char *id) {
        page += QStringLiteral("<tr><th>%1</th><td class=\"%2\" id=\"%3\">%4</td></tr>")
                    .arg(caption, levelName(level), QLatin1String(id), html(text));
    };
    row(QStringLiteral("Line:"), statustext::lineText(s), s.lineLevel(), "line");
    row(QStringLiteral("Database:"), statustext::databaseText(s), s.databaseLevel(), "database");
    row(QStringLiteral("Results:"), statustext::resultsText(s), s.resultsLevel(), "results");
    // The files row is left out when files are off, though statusJson still reports them.
    if (s.filesOn)
        row(QStringLiteral("Files:"), statustext::filesText(s), s.filesLevel(), "files");
    row(QStringLiteral("Discovery:"), statustext::discoveryText(s), BridgeStatus::Level::Good,
        "discovery");
    page += QStringLiteral("</table>");

    page += QStringLiteral("<section id=\"journal\"><h2>Results journal</h2>");
    // An unreadable journal shows its error, and any entries that were read still follow.
    if (reading.status == JournalReading::Status::Unreadable)
        page += QStringLiteral("<p class=\"problem\">%1</p>").arg(html(reading.error));
    // waiting counts only entries for which waitsToBeSent holds, while rows holds every waiting
    // entry. Together the two choose the sentence below.
    int waiting = 0;
    QString rows;
    for (const JournalEntry &entry : reading.entries) {
        if (!entry.isWaiting())
            continue;
        if (entry.waitsToBeSent())
            ++waiting;
        rows += QStringLiteral("<tr>");
        // The checkbox column exists only when resend is allowed; the header cell below is added
        // under the same condition, so the columns line up.
        if (facts.resendAllowed)
            rows += QStringLiteral("<td><input type=\"checkbox\" name=\"key\" value=\"%1\" "
                                   "aria-label=\"choose\"></td>")
                        .arg(html(entry.key()));
        // The time cell shows the formatted time and keeps the time string in its title. The
        // reason cell's class picks the colour: superseded first, then problem for an entry that
        // failed again, else attention. A superseded entry shows why it is not counted instead of
        // its reason.
        rows += QStringLiteral("<td class=\"time\" title=\"%1\">%2</td><td class=\"code\">%3</td>"
                               "<td class=\"heat\">%4</td><td class=\"reason %5\">%6</td></tr>")
                    .arg(html(entry.time), html(entryTime(entry)), html(entry.code),
                         html(entry.heatText()),
                         entry.superseded ? QStringLiteral("superseded")
                         : entry.state == JournalEntry::State::FailedAgain
                             ? QStringLiteral("problem")
                             : QStringLiteral("attention"),
                         html(entry.superseded ? supersededText(entry) : entryReason(entry)));
    }
    // There are three cases. No rows at all gives the plain sentence. Rows with none waiting gives
    // the superseded note. Otherwise a count is shown with singular or plural wording: "1 results
    // table waits", "3 results tables wait".
    if (waiting == 0 && rows.isEmpty()) {
        page += QStringLiteral("<p>Nothing waits: every results table was stored.</p>");
    } else {
        page += QStringLiteral("<p class=\"%1\">%2</p>")
                    .arg(waiting == 0 ? QStringLiteral("note") : QStringLiteral("attention"),
                         waiting == 0 ? QStringLiteral("Nothing waits: the entries listed are "
                                                       "superseded by a newer result.")
                         : waiting == 1
                             ? QStringLiteral("1 results table waits to be stored.")
                             : QStringLiteral("%1 results tables wait to be stored.").arg(waiting));
        page += QStringLiteral("<table class=\"journal\"><thead><tr>");
        if (facts.resendAllowed)
            page += QStringLiteral("<th></th>");
        page += QStringLiteral("<th>Time</th><th class=\"code\">Code</th><th>Event/round/heat"
                               "</th><th>Reason</th></tr></thead><tbody>") +
                rows + QStringLiteral("</tbody></table>");
    }
    // This sits inside the journal section, so the script's refresh replaces it along with the
    // list.
    if (!facts.lastResend.isEmpty())
        page += QStringLiteral("<p id=\"last-resend\">Last resend from this page: %1</p>")
                    .arg(html(facts.lastResend));
    page += QStringLiteral("</section>");

    // With a token set, the form is written out for the script to wire up. The script stops early
    // when resend-form is absent, so the read-only page needs nothing more.
    if (facts.resendAllowed) {
        page += QStringLiteral(
            "<form id=\"resend-form\" autocomplete=\"off\"><label>Token <input type=\"password\" "
            "id=\"token\" autocomplete=\"off\"></label><button id=\"resend-selected\">Resend "
            "selected</button><button id=\"resend-all\">Resend all waiting</button>"
            "<span id=\"resend-outcome\" role=\"status\"></span></form>");
    } else {
        page += QStringLiteral("<p class=\"note\" id=\"read-only\">Read-only: no token is set in "
                               "the bridge's settings file ([status] token=), so results cannot "
                               "be sent again from this page.</p>");
    }
    page += QStringLiteral("<p class=\"note\">This page is meant for the meet's own network. It "
                           "refreshes itself every two seconds.</p>");
    // Placed last, so the elements the script looks up by id already exist when it runs.
    page += QStringLiteral("<script src=\"/page.js\"></script></body></html>\n");
    return page.toUtf8();
}

QByteArray statusPageScript()
{
    // The string literal's terminating zero is not included, since the const char * constructor
    // stops at it.
    return QByteArray(kScript);
}
