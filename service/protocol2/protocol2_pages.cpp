/*
 * Answers the pages of protocol 2 and runs at most one enrolment or capture for them at a time.
 * handleMessage replies to most requests at once; a job's reply waits until endJob. Between the
 * two, startJob records the owner and starts the library, and pollJob fetches the library's
 * messages on a timer for handleWorkMessage, which sends progress and pictures or ends the job.
 * Cancelling, the deadline, a lost reader and a closed page also end in endJob, the one place that
 * clears the owner and stops both timers.
 */
#include "protocol2/protocol2_pages.h"

#include "fingerprint_image.h"
#include "message_codes.h"
#include "protocol2/indexed_picture.h"
#include "protocol_message.h"
#include "websocket/websocket_page.h"

#include <QFile>
#include <QJsonArray>
#include <QTimer>

using protocol2::commandNames;
using protocol2::errorReply;
using protocol2::eventMessage;
using protocol2::okReply;
using protocol2::progressName;
namespace Error = protocol2::Error;

namespace {

const char kSampleImage[] = ":/images/default.jpg";

// Placements of one enrolment, for pages that show "2 of 3".
constexpr int kEnrolPlacements = 3;

QString base64(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Both timers stay idle until startJob. The poll timer repeats, while the deadline fires once per
// job.
Protocol2Pages::Protocol2Pages(Service service, QObject *parent)
    : QObject(parent), service(std::move(service)) {
    pollTimer = new QTimer(this);
    pollTimer->setInterval(kPollIntervalMs);
    connect(pollTimer, &QTimer::timeout, this, &Protocol2Pages::pollJob);
    deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, &Protocol2Pages::jobTimedOut);
}

void Protocol2Pages::addPage(WebSocketPage *socket) {
    pages.append(socket);
    connect(socket, &WebSocketPage::textMessageReceived, this, &Protocol2Pages::handleMessage);
}

void Protocol2Pages::removePage(WebSocketPage *socket) {
    // A socket that is not in the list, such as one removed before, changes nothing.
    if (!pages.removeAll(socket)) {
        return;
    }
    disconnect(socket, nullptr, this, nullptr);
    // Budgets are keyed by pointer, so a later page allocated at the same address must not inherit
    // this one's count.
    reopenBudgets.remove(socket);
    if (socket == owner) {
        // Nobody is left to tell; the reader is made ready for the next job.
        endJob(QByteArray(), true);
    }
}

void Protocol2Pages::reply(WebSocketPage *page, const QByteArray &text) {
    service.send(page, text);
}

// The "job" member is true for a job of either protocol, since both share the one reader.
QByteArray Protocol2Pages::hello(const QJsonValue &id) const {
    return okReply(
        id, {
                {QStringLiteral("protocol"), protocol2::kVersion},
                {QStringLiteral("version"), service.version},
                {QStringLiteral("reader"),
                 service.readerReady() ? QStringLiteral("ready") : QStringLiteral("not-ready")},
                {QStringLiteral("job"), jobRunning() || service.protocol1JobRunning()},
                {QStringLiteral("maxMessageBytes"), service.maxMessageBytes},
                {QStringLiteral("commands"), QJsonArray::fromStringList(commandNames())},
            });
}

void Protocol2Pages::handleMessage(const QString &text) {
    // The page is known only through sender(), so this must run as a slot: called directly it
    // finds no page and does nothing.
    auto *page = qobject_cast<WebSocketPage *>(sender());
    if (page == nullptr || !pages.contains(page)) {
        return;
    }
    const protocol2::Request request = protocol2::readRequest(text.toUtf8());
    // Faulty requests are answered before any state is looked at, so the cases below can rely on
    // checked arguments.
    if (!request.error.isEmpty()) {
        reply(page, errorReply(request.id, request.error, request.message));
        return;
    }
    const bool anyJob = jobRunning() || service.protocol1JobRunning();
    switch (request.command) {
    case protocol2::Command::Hello:
        reply(page, hello(request.id));
        break;
    case protocol2::Command::Enrol:
    case protocol2::Command::Capture:
        // A running job is reported ahead of a missing reader, and startJob is reached only when
        // neither applies. That is what keeps a second job from overwriting the first one's owner
        // and id.
        if (anyJob) {
            reply(page, errorReply(request.id, QLatin1String(Error::Busy),
                                   QStringLiteral("another job is running; try again when it "
                                                  "has ended")));
        } else if (!service.readerReady()) {
            reply(page, errorReply(request.id, QLatin1String(Error::NoReader),
                                   QStringLiteral("no reader is open; plug one in, or send "
                                                  "reopen")));
        } else {
            startJob(page, request);
        }
        break;
    case protocol2::Command::Cancel: {
        // Noted before endJob clears the owner. A page can cancel only its own job, and then gets
        // two messages: the job's "cancelled" error under the job's id, then this request's reply.
        // With nothing of its own running it gets just the reply, with false.
        const bool own = owner == page;
        if (own) {
            endJob(errorReply(jobId, QLatin1String(Error::Cancelled),
                              QStringLiteral("cancelled by the page")),
                   true);
        }
        reply(page, okReply(request.id, {{QStringLiteral("cancelled"), own}}));
        break;
    }
    case protocol2::Command::Match: {
        // The library takes pointers to writable bytes, so each template gets a local buffer that
        // lives through the call. The length passed is that of the decoded template1, not of its
        // buffer.
        QByteArray second = templateBufferForLibrary(request.template2);
        QByteArray first = templateBufferForLibrary(request.template1);
        const int score = MatchTemplateOne(reinterpret_cast<unsigned char *>(second.data()),
                                           reinterpret_cast<unsigned char *>(first.data()),
                                           request.template1.size());
        reply(page, okReply(request.id, {{QStringLiteral("score"), clampScore(score)}}));
        break;
    }
    case protocol2::Command::Serial: {
        const QByteArray serial = service.serial();
        reply(page,
              okReply(request.id, {{QStringLiteral("serial"),
                                    serial.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                     : QJsonValue(QString::fromLatin1(serial))}}));
        break;
    }
    case protocol2::Command::Sample: {
        QFile file(QString::fromLatin1(kSampleImage));
        // If the resource cannot be opened, the reply is still ok, with an empty image.
        const QByteArray picture = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        reply(page, okReply(request.id, {{QStringLiteral("image"), base64(picture)},
                                         {QStringLiteral("type"), QStringLiteral("image/jpeg")}}));
        break;
    }
    case protocol2::Command::Reopen:
        // The job check comes before the budget, so a reopen refused because of a job does not use
        // up one of the page's tries.
        if (anyJob) {
            reply(page, errorReply(request.id, QLatin1String(Error::Busy),
                                   QStringLiteral("a job is using the reader; cancel it or wait "
                                                  "until it has ended")));
        } else if (!reopenAllowed(page)) {
            service.reopenRefused(page);
            reply(page, errorReply(request.id, QLatin1String(Error::Busy),
                                   QStringLiteral("more than %1 reopens in %2 s; try again later")
                                       .arg(kReopensPerWindow)
                                       .arg(kReopenWindowMs / 1000)));
        } else {
            const bool ready = service.reopenReader(page);
            reply(page, okReply(request.id, {{QStringLiteral("ready"), ready}}));
        }
        break;
    // Not reached in practice: readRequest marks an unknown command as an error, which was
    // answered above.
    case protocol2::Command::Unknown:
        break;
    }
}

// Counts reopens in a window that starts with the page's first one, and begins afresh once it has
// expired. Asking spends a try when the answer is true, so call it only when the reopen will
// follow; refusals are not counted.
bool Protocol2Pages::reopenAllowed(WebSocketPage *page) {
    ReopenBudget &budget = reopenBudgets[page];
    if (!budget.window.isValid() || budget.window.hasExpired(kReopenWindowMs)) {
        budget.window.start();
        budget.used = 0;
    }
    if (budget.used >= kReopensPerWindow) {
        return false;
    }
    ++budget.used;
    return true;
}

// Expects that no job is running. All the job's state is reset before the library starts, so a
// timeout flag or placement count left by the last job cannot colour this one.
void Protocol2Pages::startJob(WebSocketPage *page, const protocol2::Request &request) {
    owner = page;
    jobId = request.id;
    jobEnrols = request.command == protocol2::Command::Enrol;
    jobOptions = request.job;
    placements = 0;
    readerTimedOut = false;
    if (jobEnrols) {
        EnrollTemplate();
    } else {
        CaptureTemplate();
    }
    pollTimer->start();
    deadline->start(jobOptions.timeoutMs);
}

void Protocol2Pages::sendToOwner(const QByteArray &text) {
    if (owner != nullptr) {
        service.send(owner, text);
    }
}

// Ends the job in a fixed order. The timers stop first, then the reply goes out while the owner is
// still known, and only then is the owner cleared. The reopen comes last, so if it leads back to
// readerReopening there is no owner left to get a second reply. Pass resetReader when the library
// may still be working on the job, and false when it has finished or the reader is already being
// dealt with.
void Protocol2Pages::endJob(const QByteArray &ownerReply, bool resetReader) {
    pollTimer->stop();
    deadline->stop();
    if (!ownerReply.isEmpty()) {
        sendToOwner(ownerReply);
    }
    // Read after the send: if sending made removePage drop this page, owner is already null and no
    // stale pointer is passed on.
    WebSocketPage *const endedOwner = owner;
    owner = nullptr;
    jobId = QJsonValue();
    if (resetReader) {
        service.reopenReader(endedOwner);
    }
}

void Protocol2Pages::pollJob() {
    // The library reports each event once, in order; what piled up since the
    // last poll is taken at once, so a slow poll adds no delay to a burst.
    for (int i = 0; i < kEventsPerPoll && jobRunning(); ++i) {
        const int workMsg = GetWorkMsg();
        const int retMsg = GetRetMsg();
        if (!handleWorkMessage(workMsg, retMsg)) {
            return;
        }
    }
}

// Returns false only for a message it does not handle, which tells pollJob to stop until the next
// tick.
bool Protocol2Pages::handleWorkMessage(int workMsg, int retMsg) {
    if (MessageCode::isProgress(workMsg)) {
        if (workMsg == MessageCode::Progress2 && jobEnrols) {
            // Progress2 asks for the finger to be lifted, so it counts as one placement done. The
            // cap keeps an extra lift at 3 of 3.
            placements = qMin(placements + 1, kEnrolPlacements);
        }
        // Kept for the rest of the job, because the end message itself does not say why no
        // template came.
        readerTimedOut = readerTimedOut || workMsg == MessageCode::Progress255;
        QJsonObject fields{{QStringLiteral("id"), jobId},
                           {QStringLiteral("code"), workMsg},
                           {QStringLiteral("name"), progressName(workMsg)}};
        if (jobEnrols) {
            fields.insert(QStringLiteral("placements"), placements);
        }
        sendToOwner(eventMessage(QStringLiteral("progress"), fields));
    } else if (workMsg == MessageCode::Image) {
        forwardPicture();
    } else if (workMsg == MessageCode::CaptureEnd || workMsg == MessageCode::EnrolEnd) {
        // Zero means the job ended without a template; the flag then decides between "timeout" and
        // "job-failed". The library has ended the job itself, so the reader needs no reset.
        if (retMsg == 0) {
            const bool timedOut = readerTimedOut;
            endJob(errorReply(jobId, QLatin1String(timedOut ? Error::Timeout : Error::JobFailed),
                              timedOut ? QStringLiteral("no finger arrived in time")
                                       : QStringLiteral("the reader ended the job without a "
                                                        "template; try again")),
                   false);
            return true;
        }
        int length = 0;
        if (workMsg == MessageCode::CaptureEnd) {
            GetTemplateByCap(templateBytes, &length);
        } else {
            GetTemplateByEnl(templateBytes, &length);
        }
        // A library that reports more bytes than the buffer holds is cut off.
        length = qBound(0, length, int(sizeof templateBytes));
        const QByteArray tp(reinterpret_cast<const char *>(templateBytes), length);
        endJob(okReply(jobId, {{QStringLiteral("template"), base64(tp)}}), false);
    } else {
        return false; // nothing new
    }
    return true;
}

// Sends the picture event even when the size does not fit the buffer, with an empty image. The
// size is checked before GetRawImage, which writes into rawImage.
void Protocol2Pages::forwardPicture() {
    int width = 0;
    int height = 0;
    GetImageSize(&width, &height);
    QByteArray png;
    if (rawImageFits(width, height, sizeof rawImage)) {
        int size = 0;
        GetRawImage(rawImage, &size);
        png = pngBytes(indexedFingerprintImage(rawImage, sizeof rawImage, width, height,
                                               jobOptions.colour, jobOptions.transparent ? 1 : 0));
    }
    sendToOwner(eventMessage(QStringLiteral("picture"), {{QStringLiteral("id"), jobId},
                                                         {QStringLiteral("image"), base64(png)}}));
}

// The library is still waiting for a finger at this point, so the reader is reset; otherwise the
// old job would go on.
void Protocol2Pages::jobTimedOut() {
    endJob(errorReply(jobId, QLatin1String(Error::Timeout),
                      QStringLiteral("the job did not end within %1 ms").arg(jobOptions.timeoutMs)),
           true);
}

void Protocol2Pages::protocol1TookReader() {
    if (!jobRunning()) {
        return;
    }
    // Protocol 1 has started its own job on the reader; nothing to reset.
    endJob(errorReply(jobId, QLatin1String(Error::Interrupted),
                      QStringLiteral("a page of the older protocol took the reader")),
           false);
}

void Protocol2Pages::readerReopening() {
    if (!jobRunning()) {
        return;
    }
    // No reset here: the reader is already being reopened, and asking again would repeat that.
    endJob(errorReply(jobId, QLatin1String(Error::Interrupted),
                      QStringLiteral("the reader was opened again, which ends its job")),
           false);
}

void Protocol2Pages::readerChanged(const QString &change) {
    // Tested before the repeat check below, so a job ends even when "removed" was also the last
    // change announced. Its owner gets the job's error first and the reader event after it.
    if (change == QLatin1String("removed") && jobRunning()) {
        endJob(errorReply(jobId, QLatin1String(Error::NoReader),
                          QStringLiteral("the reader was removed")),
               false);
    }
    // The same change twice in a row is announced once.
    if (change == lastReaderChange) {
        return;
    }
    lastReaderChange = change;
    const QByteArray text = eventMessage(
        QStringLiteral("reader"),
        {{QStringLiteral("change"), change},
         {QStringLiteral("reader"),
          service.readerReady() ? QStringLiteral("ready") : QStringLiteral("not-ready")}});
    // A snapshot: a send may close a page that does not read.
    const QList<WebSocketPage *> audience = pages;
    for (WebSocketPage *page : audience) {
        service.send(page, text);
    }
}
