#include "connection/connection.h"

#include <optional>
#include <string_view>
#include <utility>

#include "connection/answer_writer.h"
#include "http/connection_plan.h"
#include "http/request_head.h"
#include "http/request_text.h"
#include "platform/folder_loans.h"
#include "platform/local_clock.h"
#include "site/resolver.h"

namespace tallowmere {

namespace {

/// An input buffer worth keeping for the connection's next request; a larger one is given back,
/// so an idle connection holds little.
constexpr std::size_t kInputKeepBytes = 4 * 1024;

/// `co_await Reloaded{host}`: the options are read again, here or on the loop that reads them.
struct Reloaded {
  ConnectionHost& host;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiter) const { return !host.Reload(waiter); }
  void await_resume() const noexcept {}
};

}  // namespace

Connection::Connection(int16_t slot, ConnectionHost& host, Transport& transport)
    : PooledFrames(host.Loop().Frames()), slot_(slot), host_(host), transport_(&transport) {}

void Connection::End() {
  if (stage_ == Stage::Free || stage_ == Stage::Ending) return;
  stage_ = Stage::Ending;
  // A next request that waits in the input was sent after the last one.
  transport_->End(expectMore_ || !input_.empty());
}

void Connection::NoteProgress(int64_t nowMs) noexcept {
  const uint64_t progress = transport_->Progress();
  if (progress == progressSeen_) return;
  progressSeen_ = progress;
  lastLifeMs_ = nowMs;
}

void Connection::SkipEmptyLines() {
  if (input_.empty() || (input_[0] != '\n' && input_[0] != '\r')) return;  // the usual case
  std::size_t skip = 0;
  while (skip < input_.size()) {
    if (input_[skip] == '\n') {
      ++skip;
    } else if (input_.compare(skip, 2, "\r\n") == 0) {
      skip += 2;
    } else {
      break;
    }
  }
  if (skip == 0) return;
  input_.erase(0, skip);
  scanned_ = 0;
  bareLineFeed_ = false;
}

Task Connection::Run(int64_t nowMs) {
  stage_ = Stage::Reading;
  input_.clear();
  if (input_.capacity() > kInputKeepBytes) std::string().swap(input_);
  scanned_ = 0;
  bareLineFeed_ = false;
  requests_ = 0;
  expectMore_ = false;
  peer_.clear();
  requestSinceMs_ = lastLifeMs_ = nowMs;
  idleSinceMs_ = 0;
  idleTicket_ = 0;
  progressSeen_ = transport_->Progress();

  for (;;) {
    // A whole head, or a text that cannot be one. With persistent connections a text may hold
    // several requests: each ends at its first empty line, and what follows waits for the next.
    std::size_t end = std::string::npos;
    bool refused = false;
    bool gone = false;
    for (;;) {
      if (stage_ == Stage::Ending) {
        gone = true;
        break;
      }
      if (input_.empty()) {
        end = std::string::npos;  // nothing to look at: the usual state of a kept connection
      } else {
        if (requests_ > 0) SkipEmptyLines();
        end = RequestHeadEnd(input_, scanned_, &bareLineFeed_);
      }
      if (end == std::string::npos) scanned_ = input_.size();
      // Four characters cannot yet tell GET from HEAD from anything else, so they are not judged.
      if (input_.size() > 4) {
        const std::size_t length = end == std::string::npos ? input_.size() : end;
        if ((!MethodOf(input_) && !ReadsOtherMethod(input_)) || length > kMaxRequestLength) {
          refused = true;
          break;
        }
      }
      if (end != std::string::npos) break;
      // Past the length limit the text is bad whatever follows, so no more than that is read.
      const ReadResult got = transport_->Read(input_, kMaxRequestLength + 1 - input_.size());
      if (got == ReadResult::Got) {
        lastLifeMs_ = SteadyMilliseconds();
        if (stage_ == Stage::Idle) {
          // A kept connection that idled: its next request begins to arrive now.
          stage_ = Stage::Reading;
          requestSinceMs_ = lastLifeMs_;
          idleTicket_ = 0;
        }
        continue;
      }
      if (got == ReadResult::WouldWait) {
        co_await Readable{*transport_};
        continue;
      }
      // Ended or failed before its answer began: nothing is owed to a client that left.
      gone = true;
      break;
    }
    if (gone) {
      transport_->End(false);
      break;
    }

    stage_ = Stage::Answering;
    bool keep = false;
    co_await Serve(end, refused, keep);
    co_await Flushed{*transport_};
    if (!keep || stage_ == Stage::Ending || transport_->Broken()) {
      transport_->End(expectMore_ || !input_.empty());
      break;
    }
    // The answer has left whole and the connection stays: it waits for its next request, which
    // may have arrived already. A reload may have switched persistent connections off meanwhile.
    const std::shared_ptr<const Configuration> config = host_.CurrentConfiguration();
    if (config->http.KeepAliveSeconds <= 0) {
      transport_->End(!input_.empty());
      break;
    }
    keepAliveSeconds_ = config->http.KeepAliveSeconds;
    const int64_t now = SteadyMilliseconds();
    requestSinceMs_ = lastLifeMs_ = now;  // a request waiting already began with this answer's end
    if (input_.capacity() > kInputKeepBytes && input_.empty()) std::string().swap(input_);
    if (input_.empty()) {
      stage_ = Stage::Idle;
      idleSinceMs_ = now;
      idleTicket_ = host_.NextIdleTicket();
      host_.WentIdle(*this);
    } else {
      stage_ = Stage::Reading;
    }
  }
  stage_ = Stage::Free;
  host_.Finished(*this);
}

bool Connection::ReadsOtherMethod(std::string_view text) const {
  const std::optional<std::size_t> length = OtherMethodLength(text);
  if (!length) return false;
  const std::shared_ptr<const Configuration> config = host_.CurrentConfiguration();
  if (config->methodNotAllowed) return true;
  if (!config->http.Cors) return false;
  // OPTIONS alone, the preflight's method, in its own case as every method is: the text reads
  // as it so far.
  constexpr std::string_view kOptions = "OPTIONS ";
  return kOptions.starts_with(text.substr(0, kOptions.size()));
}

Task Connection::Serve(std::size_t end, bool refused, bool& keep) {
  keep = false;
  // One configuration from the request's start to its end, whatever a reload does meanwhile.
  const std::shared_ptr<const Configuration> config = host_.CurrentConfiguration();
  const bool persistent = config->http.KeepAliveSeconds > 0;
  const bool console = config->http.ConsoleLog;
  const bool logging = host_.AccessLogOn() || console;
  if (logging && peer_.empty()) peer_ = transport_->PeerAddress();
  // Every answer's line, in the access log and on the console.
  const auto log = [&](const RequestHead& request, int status, int64_t bytes) {
    host_.LogAnswer(peer_, request, status, bytes);
    if (console) host_.LogToConsole(peer_, request, status, bytes);
  };

  // A text the server cannot read for sure is refused: where it ends is not known, so nothing
  // after it can be read as another request, and the connection closes after the 400 page.
  const auto refuse = [&](bool headOnly, const RequestHead* request) {
    tallowmere::Answer answer = RefusedAnswer(*config, headOnly, persistent);
    transport_->DropInput();
    expectMore_ = true;
    Written written;
    WriteAtOnce(*transport_, answer, written, host_.DateLine());
    if (logging) {
      if (request != nullptr) {
        log(*request, answer.status, written.bodyBytes);
      } else {
        const RequestHead read(input_);
        log(read, answer.status, written.bodyBytes);
      }
    }
    input_.clear();
    scanned_ = 0;
    bareLineFeed_ = false;
  };
  if (refused) {
    refuse(MethodOf(input_) == RequestMethod::Head, nullptr);
    co_return;
  }

  // Read once: resolution, the answer and the logs all read this value.
  const RequestHead request(std::string_view(input_).substr(0, end), persistent || logging,
                            !bareLineFeed_, config->http.Compress > 0);
  // So is an absolute target that names no host.
  if (!request.fieldsSound || request.badTarget) {
    refuse(request.HeadOnly(), &request);
    co_return;
  }
  // Bytes after the request on a connection that ends with this answer: the client may still be
  // sending, so its close must not cut them off with a reset.
  const bool more = input_.size() > end || AnnouncesBody(request);
  if (persistent) {
    input_.erase(0, end);  // the next request's beginning, if any
  } else {
    input_.clear();  // one answer per connection: what follows is dropped
  }
  scanned_ = 0;
  bareLineFeed_ = false;
  ++requests_;
  ConnectionPlan plan = PlanConnection(request, persistent, requests_);
  plan.secure = transport_->Secure();
  if (!plan.keep) {
    // This is the connection's last answer: what the client still sends is read and dropped.
    transport_->DropInput();
    expectMore_ = more;
  }

  if (config->logReferrers) {
    std::string date;
    std::string time;
    host_.ReferrerStamp(date, time);
    if (const std::optional<std::string> line = ReferrerLine(*config, request, date, time))
      host_.LogReferrer(*line);
  }

  // The site never reads a folder on the loop: one whose names are not in memory is read by the
  // worker pool while this request waits, and the site is asked again with what was read.
  FolderLoans loans(host_.Folders(), host_.Loop());
  // Only compress,2 makes copies; the plain request asks nothing of them.
  if (config->http.Compress >= 2) host_.Caches().compressions = host_.Compressions();
  std::string_view dateLine = host_.DateLine();
  std::optional<tallowmere::Answer> answer =
      Resolve(*config, request, plan, loans, host_.Caches(), dateLine);
  while (!answer) {
    co_await loans.Fetch();
    if (stage_ == Stage::Ending) co_return;
    dateLine = host_.DateLine();  // the view held only until now
    answer = Resolve(*config, request, plan, loans, host_.Caches(), dateLine);
  }
  if (answer->reload) co_await Reloaded{host_};
  if (plan.keep && !answer->keep) {
    // It turned out to end the connection after all: a request waiting behind it is dropped.
    transport_->DropInput();
    expectMore_ = !input_.empty();
    input_.clear();
  }

  Written written;
  if (!WriteAtOnce(*transport_, *answer, written, dateLine))
    co_await WriteStreamed(*transport_, *answer, written, dateLine);
  keep = answer->keep && written.whole && !transport_->Broken();
  if (logging) log(request, answer->status, written.bodyBytes);
}

}  // namespace tallowmere
