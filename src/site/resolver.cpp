#include "site/resolver.h"

#include <utility>

#include "http/answer_head.h"
#include "platform/ascii_bytes.h"
#include "http/coding_plan.h"
#include "http/conditional.h"
#include "http/field_syntax.h"
#include "http/hidden_path.h"
#include "http/https_location.h"
#include "http/listing_html.h"
#include "http/people_listing.h"
#include "http/referrer_line.h"
#include "http/request_text.h"
#include "http/sidecar_rule.h"
#include "platform/sidecar_probe.h"
#include "platform/win_path.h"
#include "site/built_in_icons.h"
#include "site/lookups.h"
#include "site/options_loader.h"

namespace tallowmere {

namespace {

constexpr std::string_view kIconPrefix = "/?WS=";
/// How many characters an icon name may have: those from the tenth to the 9999th of a GET.
constexpr std::size_t kMaxIconName = 9990;
constexpr std::string_view kSetupErrorText =
    "Server Setup Error; a Folder defined in the domain folder was not defined correctly "
    "(namely the one you are using";

/// How the answer's head frames its connection: `keep` as planned unless the answer must close.
Framing FramingFor(const Configuration& config, const ConnectionPlan& plan, bool mustClose = false) {
  return Framing{plan.http11, config.http.KeepAliveSeconds > 0, plan.keep && !mustClose};
}

/// The version of a file its validators are made from.
FileVersion VersionOf(const FileIdentity& identity) noexcept {
  return FileVersion{identity.device, identity.inode, identity.size, identity.mtimeSec,
                     identity.mtimeNsec};
}

/// A configured raw page as it stands, the head alone for a HEAD request. Sent byte for byte as
/// configured, so it keeps its connection only when its own head frames it and tells the client
/// so.
Answer RawPageAnswer(const RawPage& page, bool headOnly, bool keep, bool http11) {
  Answer answer;
  answer.status = page.status;
  answer.stamp = page.builtIn;
  answer.SetKeptHead(page.Head());
  answer.keep = keep && page.Keeps(http11);
  if (!headOnly && page.text.size() > page.headLength) {
    answer.SetKeptText(std::string_view(page.text).substr(page.headLength));
  }
  return answer;
}

/// A head and a small body of the server's own.
Answer SmallAnswer(int status, std::string head, std::string_view body, bool headOnly, bool keep) {
  Answer answer;
  answer.status = status;
  answer.keep = keep;
  answer.SetHead(std::move(head));
  if (!headOnly && !body.empty()) answer.SetText(std::string(body));
  return answer;
}

Answer SetupError(const Configuration& config, const ConnectionPlan& plan, bool headOnly) {
  const Framing framing = FramingFor(config, plan);
  return SmallAnswer(404, SetupErrorHead(framing, static_cast<int64_t>(kSetupErrorText.size())),
                     kSetupErrorText, headOnly, framing.keep);
}

Answer NotFound(const Configuration& config, const ConnectionPlan& plan, bool headOnly) {
  const RawPage& page = config.page404;
  if (!page.builtIn) return RawPageAnswer(page, headOnly, plan.keep, plan.http11);
  // A served folder's own page gets a head like every answer the server builds, so a kept
  // connection stays after it; its body stays in the configuration.
  const Framing framing = FramingFor(config, plan);
  const std::string_view body = std::string_view(page.text).substr(page.headLength);
  Answer answer;
  answer.status = 404;
  answer.keep = framing.keep;
  answer.SetHead(HtmlPageHead("404 Not Found", framing, static_cast<int64_t>(body.size())));
  if (!headOnly) answer.SetKeptText(body);
  return answer;
}

/// The answer when a folder the request needs could not be read: 403 when the server may not,
/// 503 (and a close, which gives a descriptor back) when it is short of descriptors; the
/// not-found page when the folder is gone.
Answer UnreadableFolder(const Configuration& config, const ConnectionPlan& plan,
                        FolderTrouble trouble, bool headOnly) {
  switch (trouble) {
    case FolderTrouble::Forbidden: {
      const Framing framing = FramingFor(config, plan);
      return SmallAnswer(403, ForbiddenHead(framing), kForbiddenBody, headOnly, framing.keep);
    }
    case FolderTrouble::NoDescriptors: {
      const Framing framing = FramingFor(config, plan, true);
      return SmallAnswer(503, UnavailableHead(framing), kUnavailableBody, headOnly, false);
    }
    case FolderTrouble::None:
      break;
  }
  return NotFound(config, plan, headOnly);
}

/// `text` with control bytes, blanks and DEL written as %XX: a Location line carries what the
/// client sent, and none of it may bend the head (a blank or tab inside a Host value, an escape
/// sequence aimed at a terminal).
std::string EscapeForLocation(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendHexEscaped(escaped, text, "%", [](unsigned char byte) { return byte <= 0x20 || byte == 0x7F; });
  return escaped;
}

/// The redirect to the folder's path with its slash: absolute with the Host the client named,
/// else the path alone (a relative reference, which every client follows; "http:///x/" would
/// name no host at all). The body repeats the location.
Answer Redirect(const Configuration& config, const ConnectionPlan& plan, const RequestHead& request) {
  std::string location;
  if (!request.host.empty()) {
    location.append(plan.secure ? "https://" : "http://").append(EscapeForLocation(request.host));
  }
  location.append(EscapeForLocation(request.path)).append("/");
  const Framing framing = FramingFor(config, plan);
  std::string head = RedirectHead(location, framing, static_cast<int64_t>(location.size()));
  return SmallAnswer(302, std::move(head), location, request.HeadOnly(), framing.keep);
}

/// The target of `request` in origin form ("/path?q"), also when it came in absolute form.
std::string OriginTarget(const RequestHead& request) {
  const std::string_view target = request.target;
  if (!request.absoluteTarget) return std::string(target);
  const std::size_t scheme = target.find("://");
  const std::size_t rest =
      scheme == std::string_view::npos ? target.size() : target.find_first_of("/?", scheme + 3);
  if (rest == std::string_view::npos) return "/";
  return (target[rest] == '?' ? "/" : "") + std::string(target.substr(rest));
}

/// The permanent redirect of a plain-HTTP request to the same host and target over HTTPS. The
/// body repeats the location.
Answer MovedToHttps(const Configuration& config, const ConnectionPlan& plan,
                    const RequestHead& request) {
  const std::string location =
      HttpsLocation(request.host, OriginTarget(request), config.http.TlsPort);
  const Framing framing = FramingFor(config, plan);
  std::string head = MovedToHttpsHead(location, framing, static_cast<int64_t>(location.size()));
  return SmallAnswer(301, std::move(head), location, request.HeadOnly(), framing.keep);
}

/// Whether `request` is sent to HTTPS instead of answered: it came in plain, the site serves
/// HTTPS and wants it, and the request names a host to send it to.
bool WantsHttps(const Configuration& config, const ConnectionPlan& plan, const RequestHead& request) {
  return !plan.secure && config.http.RedirectToTls && config.http.TlsPort > 0 &&
         config.certificates != nullptr && !request.host.empty();
}

/// Whether `value` (an Access-Control-Request-Headers value) is a list of field names that may be
/// echoed in a head: tokens, commas and blanks, and not too long to be a real one.
bool EchoableHeaderList(std::string_view value) {
  constexpr std::size_t kMaxList = 1024;
  if (value.size() > kMaxList) return false;
  for (const char c : value) {
    if (!IsTokenByte(c) && c != ',' && c != ' ') return false;
  }
  return true;
}

/// The answer to a method other than GET and HEAD: a CORS preflight (OPTIONS with CORS on) gets
/// 204 and what a page may ask; any other, in a served folder, 405 and the methods there are;
/// else the 400 page, as before anything was known of such methods.
Answer OtherMethod(const Configuration& config, const ConnectionPlan& plan,
                   const RequestHead& request) {
  const bool cors = config.http.Cors;
  const std::string_view allow = cors ? "GET, HEAD, OPTIONS" : "GET, HEAD";
  const Framing framing = FramingFor(config, plan);
  if (cors && request.otherMethod == "OPTIONS") {
    const std::string asked = HeaderValue(request.Text(), "ACCESS-CONTROL-REQUEST-HEADERS");
    return SmallAnswer(204, PreflightHead(allow, EchoableHeaderList(asked) ? asked : "", framing),
                       "", false, framing.keep);
  }
  if (config.methodNotAllowed) {
    return SmallAnswer(405, MethodNotAllowedHead(allow, framing), kMethodNotAllowedBody, false,
                       framing.keep);
  }
  return RawPageAnswer(config.page400, false, false, false);
}

/// Only a plain file name may reach the icon folder.
bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/*?\0", 5)) == std::string_view::npos;
}

/// The icon answer; its name is `onward`, the text right after the prefix, up to the first blank
/// (past the line end when there is none).
Answer Icon(const Configuration& config, const ConnectionPlan& plan, const RequestHead& request,
            std::string_view onward) {
  std::string name;
  for (std::size_t i = 0; i < onward.size() && i < kMaxIconName && onward[i] != ' '; ++i)
    name.push_back(onward[i]);
  std::string icon;
  if (PlainFileName(name)) {
    if (config.builtInIcons) {
      icon = std::string(BuiltInIcon(name));
    } else if (!config.iconFolder.empty()) {
      // The folder was found at load; only the name is matched, exactly or in another case.
      icon = ReadWholeFile(config.iconFolder + "\\" + name);
    }
  }
  const Framing framing = FramingFor(config, plan);
  std::string head =
      IconHead(framing, static_cast<int64_t>(icon.size()), config.answerFields.caching);
  return SmallAnswer(200, std::move(head), icon, request.HeadOnly(), framing.keep);
}

/// What the existence, folder and file probes would say of a path, answered by one resolution:
/// a path that ends in a separator names nothing but a folder. Names are taken literally, as the
/// file system has them: "?" and "*" are characters like any other, never patterns. What
/// resolution found of a file (its POSIX path and identity) is kept for the answer.
struct PathKind {
  bool exists = false;
  bool folder = false;
  bool file = false;
  ResolvedEntry entry;
};

PathKind ProbeLocalPath(std::string_view path, FolderNames& names) {
  std::size_t trailing = 0;
  while (trailing < path.size() && IsWinPathSeparator(path[path.size() - 1 - trailing])) ++trailing;
  const std::string_view base = path.substr(0, path.size() - trailing);
  PathKind kind;
  if (base.empty()) return kind;
  std::optional<ResolvedEntry> entry = ResolveWinPathEntry(base, &names);
  if (!entry) return kind;
  kind.exists = entry->folder || trailing == 0;
  kind.folder = entry->folder && trailing <= 1;
  kind.file = !entry->folder && trailing == 0;
  kind.entry = std::move(*entry);
  return kind;
}

/// The file that `path` names literally, or nothing when it names no file (a folder included).
std::optional<ResolvedEntry> LiteralFile(std::string_view path, FolderNames& names) {
  std::optional<ResolvedEntry> entry = ResolveWinPathEntry(path, &names);
  if (!entry || entry->folder) return std::nullopt;
  return entry;
}

/// What the probes found a request to name.
struct Target {
  enum Kind { kNothing, kFolderWithoutSlash, kListing, kFile, kSetupError } kind = kNothing;
  std::string path;     // kFile: the index page's Windows path; empty: the local path itself
  ResolvedEntry entry;  // kFile and kListing: what resolution found of it
};

/// The probes of one request, in the order the resolution makes them, for the local path
/// `local`; they read the tables and the file system, and answer nothing.
Target FindTarget(const Configuration& config, const std::string& local, FolderNames& names) {
  PathKind kind = ProbeLocalPath(local, names);
  Target target;
  if (!kind.exists) return target;
  if (kind.folder) {
    if (local.back() != '\\') {
      target.kind = Target::kFolderWithoutSlash;
      target.entry = std::move(kind.entry);  // for the link rule
      return target;
    }
    target.entry = std::move(kind.entry);
    // The index-page search also probes the entry just after the names loaded last; a name left
    // there by a longer earlier load is then taken as the index page. The names are taken
    // literally too; the file found is handed on, so it is not resolved again.
    int index = 0;
    std::optional<ResolvedEntry> indexFile;
    for (;;) {
      indexFile = LiteralFile(local + config.defaultPages[static_cast<std::size_t>(index)], names);
      if (indexFile || index > config.defaultPageCount || index >= 255) break;
      ++index;
    }
    const std::string& page = config.defaultPages[static_cast<std::size_t>(index)];
    if (page.empty()) {
      target.kind = Target::kListing;
    } else if (indexFile) {
      target.kind = Target::kFile;
      target.path = local + page;
      target.entry = std::move(*indexFile);
    } else {
      target.kind = Target::kSetupError;  // a name left past the loaded ones, and no such file
    }
    return target;
  }
  // Something is there that is neither a usable folder nor a file (a folder named with more than
  // one trailing separator).
  target.kind = kind.file ? Target::kFile : Target::kSetupError;
  if (kind.file) target.entry = std::move(kind.entry);
  return target;
}

/// What a file answer sends besides the file as it is: its coding, whether it varies with
/// Accept-Encoding, and for a copy made of the file the file's own size, which its validators
/// are made from (-1 otherwise: the validators are those of the bytes sent).
struct Coded {
  ContentCoding coding = ContentCoding::Identity;
  bool vary = false;
  int64_t madeFrom = -1;
};

/// The precompressed copy of the file at `posix` in `coding`, which a look found as `facts`,
/// opened; not Ready when it cannot be had. A copy replaced by another entry between the look
/// and the open is not the one the rule judged, and is not sent.
FileBody OpenSidecar(const std::string& posix, const EntryFacts& facts, ContentCoding coding,
                     FileCaches& files) {
  const ResolvedEntry copy{SidecarPath(posix, coding), false, facts.identity};
  FileBody body = FileBody::Open({}, copy, files);
  if (body.Result() == FileBody::Outcome::Ready &&
      (body.Identity().device != facts.device || body.Identity().inode != facts.inode)) {
    return FileBody{};
  }
  return body;
}

/// What `body` (the file at `posix`, of `type`) goes out as under the compress setting, `body`
/// becoming those bytes: a usable copy beside it in the coding the client prefers, else one made
/// of it when it is kept already (a job makes it otherwise, and the file goes as it is
/// meanwhile), else the file itself. A range always gets the file itself. Out of line: the
/// plain answer never pays for it.
[[gnu::noinline]] Coded Encode(const Configuration& config, const RequestHead& request,
                               const std::string& posix, std::string_view type, FileBody& body,
                               SiteCaches& caches) {
  Coded sent;
  const std::span<const std::string_view> fields = request.AcceptEncoding();
  const FileIdentity identity = body.Identity();
  CompressionJobs* const jobs = caches.compressions;
  const CodingSet made =
      jobs != nullptr ? MadeCodings(config.http.Compress, type, identity.size) : CodingSet{};
  const bool range = !request.range.empty();
  // Only the copies the client prefers to the file are worth a look; the rest only when nothing
  // else tells whether the answer could have gone out encoded.
  const CodingSet wanted = range ? CodingSet{} : WantedCodings(fields);
  CodingSet sidecars;
  const SidecarFacts facts = ProbeSidecarsOf(posix, identity, wanted);
  if (!wanted.Empty()) sidecars = UsableSidecars(facts);
  if (sidecars.Empty() && made.Empty()) {
    CodingSet rest;
    for (const ContentCoding coding : kCompressedCodings) {
      if (!wanted.Has(coding)) rest.Add(coding);
    }
    sent.vary = !UsableSidecars(ProbeSidecarsOf(posix, identity, rest)).Empty();
    return sent;
  }
  const CodingPlan plan = PlanCoding(fields, sidecars, made, range);
  sent.vary = plan.vary;
  if (plan.coding == ContentCoding::Identity) return sent;
  if (plan.sidecar) {
    FileBody copy = OpenSidecar(posix, facts.Sidecar(plan.coding), plan.coding, caches.files);
    if (copy.Result() == FileBody::Outcome::Ready) {
      body = std::move(copy);
      sent.coding = plan.coding;
    }
    return sent;
  }
  const std::shared_ptr<const std::string> copy =
      jobs->FindOrStart(CompressedKey{posix, identity, plan.coding}, body);
  if (copy && static_cast<int64_t>(copy->size()) < identity.size) {
    body = FileBody::InMemory(copy, identity);
    sent.coding = plan.coding;
    sent.madeFrom = identity.size;
  }
  return sent;
}

/// The version the validators of `body` describe: its own, or for a copy made of a file the
/// file's (`madeFrom` its size).
FileVersion ValidatedVersion(const FileBody& body, int64_t madeFrom) noexcept {
  FileVersion version = VersionOf(body.Identity());
  if (madeFrom >= 0) version.size = madeFrom;
  return version;
}

/// A file answer: the whole file, the range asked for, or "not modified", as its validators and
/// the request's fields decide; the head alone for HEAD. The file is opened once here and held
/// for the whole answer (or kept in memory): a file replaced meanwhile is never sent half old,
/// half new. With compression on, the answer may be a compressed representation of it instead.
Answer FileAnswer(const Configuration& config, const ConnectionPlan& plan, const RequestHead& request,
                  std::string_view path, const ResolvedEntry& entry, SiteCaches& caches,
                  std::string_view dateLine) {
  FileBody body = FileBody::Open(path, entry, caches.files);
  if (body.Result() == FileBody::Outcome::NoDescriptors) {
    return UnreadableFolder(config, plan, FolderTrouble::NoDescriptors, request.HeadOnly());
  }
  // It vanished (or cannot be read) since resolution found it.
  if (body.Result() != FileBody::Outcome::Ready) return NotFound(config, plan, request.HeadOnly());

  Answer answer;
  const std::string& type = config.mimeIndex.Find(FileExtension(path));
  const std::string& caching = config.answerFields.caching;
  Coded coded;
  if (config.http.Compress > kCompressOff && !entry.posix.empty()) {
    coded = Encode(config, request, entry.posix, type, body, caches);
  }
  const std::string_view encoding =
      coded.coding == ContentCoding::Identity ? std::string_view() : CodingToken(coded.coding);
  const int64_t length = body.Length();
  const Framing framing = FramingFor(config, plan);
  answer.keep = framing.keep;
  int64_t first = 0;
  int64_t count = length;
  const FileConditions conditions{request.range, request.ifNoneMatch, request.ifModifiedSince,
                                  request.ifRange};
  // Without a condition or a range the answer is the whole file, and its head depends on the
  // version sent, the type, the framing and the representation alone. The validators describe
  // the version whose bytes are sent, so a kept copy and the disk give the same ones.
  if (conditions.range.empty() && conditions.ifNoneMatch.empty() &&
      conditions.ifModifiedSince.empty() && conditions.ifRange.empty()) {
    // The kept head holds the Date line and the added fields already.
    answer.status = 200;
    answer.stamp = false;
    const WholeHeadKey key{type, config.http.CacheSeconds, config.answerFields.added, framing,
                           coded.coding, coded.vary};
    answer.SetKeptHead(caches.heads.Find(body.Identity(), key, dateLine, [&] {
      const FileValidators validators(ValidatedVersion(body, coded.madeFrom), coded.coding);
      return FileHead(
          {type, validators.Etag(), validators.LastModified(), length, encoding, coded.vary},
          framing, caching);
    }));
  } else {
    const FileValidators validators(ValidatedVersion(body, coded.madeFrom), coded.coding);
    const FilePlan filePlan = PlanFileAnswer(conditions, validators, length);
    const FileFacts facts{type, validators.Etag(), validators.LastModified(), length, encoding,
                          coded.vary};
    switch (filePlan.kind) {
      case FilePlan::Whole:
        answer.status = 200;
        answer.SetHead(FileHead(facts, framing, caching));
        break;
      case FilePlan::Partial:
        answer.status = 206;
        first = filePlan.first;
        count = filePlan.last - filePlan.first + 1;
        answer.SetHead(PartialHead(facts, filePlan.first, filePlan.last, framing, caching));
        break;
      case FilePlan::NotModified:
        answer.status = 304;
        count = 0;
        answer.SetHead(NotModifiedHead(facts, framing, caching));
        break;
      case FilePlan::Unsatisfiable:
        answer.status = 416;
        count = 0;
        answer.SetHead(RangeNotSatisfiableHead(facts, framing, caching));
        break;
    }
  }
  if (request.HeadOnly()) count = 0;  // the head GET would get, and no body
  if (count > 0) {
    answer.body = Answer::Body::File;
    answer.file = std::move(body);
    answer.first = first;
    answer.length = count;
  }
  return answer;
}

/// A listing of the folder resolution found: its entries are taken before anything is sent, so a
/// folder that cannot be read gets an answer that says why, never a listing that looks empty.
std::optional<Answer> ListingAnswer(const Configuration& config, const ConnectionPlan& plan,
                                    const RequestHead& request, const ResolvedEntry& folder,
                                    const SiteRoot* root, FolderLoans& loans) {
  const std::optional<FolderEntries> entries =
      loans.Within([&] { return loans.Entries(folder.posix, folder.identity); });
  if (!entries) {
    if (loans.Lacking()) return std::nullopt;
    return NotFound(config, plan, request.HeadOnly());
  }
  if (!entries->opened) return UnreadableFolder(config, plan, loans.Trouble(), request.HeadOnly());
  // A listing's length is known only at its end: it goes in chunks to a kept HTTP/1.1
  // connection, and closes any other. With compression it is compressed as it streams.
  const Framing framing = FramingFor(config, plan, !plan.http11);
  const ContentCoding coding = ListingCoding(config.http.Compress, request.AcceptEncoding());
  const std::string_view encoding =
      coding == ContentCoding::Identity ? std::string_view() : CodingToken(coding);
  Answer answer;
  answer.status = 200;
  answer.keep = framing.keep;
  answer.chunked = framing.keep;
  answer.SetHead(ListingHead(framing, answer.chunked, encoding,
                             config.http.Compress >= kCompressMade, config.answerFields.caching));
  if (request.HeadOnly()) return answer;
  answer.body = Answer::Body::Listing;
  answer.listing.coding = coding;
  answer.listing.snapshot = entries->snapshot;
  answer.listing.folder = folder.posix;
  answer.listing.hideDotfiles = !config.http.Dotfiles;
  if (config.peopleListing) {
    // The site's own folder has nothing above it to lead up to.
    const bool atRoot = request.localPath.find_first_not_of('\\') == std::string::npos;
    answer.listing.people = true;
    answer.listing.top = PeopleListingTop(request.host, request.path, atRoot);
    answer.listing.linkRoot = config.http.FollowLinks ? nullptr : root;
  } else {
    answer.listing.top = ListingTop(request.host, request.path);
  }
  return answer;
}

/// Whether what resolution found below site `site` obeys the link rule (link_rule.h).
bool StaysInside(const Configuration& config, std::size_t site, const ResolvedEntry& entry,
                 SiteCaches& caches) {
  const SiteRoot* root = config.siteRoots[site].get();
  if (root != nullptr) return caches.links.Inside(root, root->posix, entry);
  // Not held at load (the folder came later): its path is resolved for the check.
  const std::optional<std::string> posix = ResolveWinPath(config.domainFolders[site]);
  return posix && caches.links.Inside(nullptr, *posix, entry);
}

/// Whether a miss is a route of a single-page app, which its page answers: a path whose last
/// name has no dot (no file asked by its name), asked by something that takes HTML.
bool AppRoute(const RequestHead& request) {
  const std::string_view path = request.path;
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.find('.') != std::string_view::npos) return false;
  // The Accept field is read here alone: a miss of an app is the only answer that needs it.
  return HeaderValue(request.Text(), "ACCEPT").find("text/html") != std::string::npos;
}

/// The app's page for a route it answers: the site folder's index page, 200; the miss as ever
/// when the folder has none.
std::optional<Answer> AppPage(const Configuration& config, const ConnectionPlan& plan,
                              const RequestHead& request, const std::string& folder,
                              FolderLoans& loans, SiteCaches& caches, std::string_view dateLine) {
  const std::string root = folder + "\\";
  Target page = loans.Within([&] { return FindTarget(config, root, loans); });
  if (loans.Lacking()) return std::nullopt;
  if (page.kind != Target::kFile) return NotFound(config, plan, request.HeadOnly());
  const std::optional<std::size_t> site =
      LookupDomainIndex(config.domainNames, config.domainFolders, request.host);
  if (!config.http.FollowLinks && site && !StaysInside(config, *site, page.entry, caches)) {
    return NotFound(config, plan, request.HeadOnly());
  }
  return FileAnswer(config, plan, request, page.path, page.entry, caches, dateLine);
}

/// What Resolve answers, before the configuration's added fields are given to it.
std::optional<Answer> ResolveRequest(const Configuration& config, const RequestHead& request,
                                     const ConnectionPlan& plan, FolderLoans& loans,
                                     SiteCaches& caches, std::string_view dateLine) {
  // A site that wants HTTPS answers nothing in plain text, the reload request included.
  if (WantsHttps(config, plan, request)) return MovedToHttps(config, plan, request);
  if (request.method == RequestMethod::Other) return OtherMethod(config, plan, request);
  // The text from the target on, the target in origin form.
  const std::string_view onward = request.TargetOnward();
  // An empty reload prefix switches the reload request off; a HEAD request never reloads.
  const std::string& reload = config.reloadString;
  if (!request.HeadOnly() && !reload.empty() && onward.starts_with(reload)) {
    // Every reload reaches the server afresh; nothing about its connection is worth keeping.
    const Framing framing = FramingFor(config, plan, true);
    Answer answer = SmallAnswer(200, ReloadHead(framing, static_cast<int64_t>(kReloaded.size())),
                                kReloaded, false, false);
    answer.reload = true;
    return answer;
  }
  if (onward.starts_with(kIconPrefix)) {
    return Icon(config, plan, request, onward.substr(kIconPrefix.size()));
  }

  // The Host value picks the site folder, and the decoded path is appended to it.
  const std::optional<std::size_t> site =
      LookupDomainIndex(config.domainNames, config.domainFolders, request.host);
  // Without a site folder the relative path alone would name the root of the file system.
  if (!site) return SetupError(config, plan, request.HeadOnly());
  const std::string& folder = config.domainFolders[*site];
  // A dotfile (".git", ".env") is not there unless the site publishes them.
  if (!config.http.Dotfiles && NamesHiddenPath(request.localPath)) {
    return NotFound(config, plan, request.HeadOnly());
  }
  std::string& local = caches.localPath;
  local.assign(folder).append(request.localPath);

  // The probes never read a folder on the loop: one whose names are not in memory is noted as
  // lacking, and the caller awaits its read and asks again.
  Target found = loans.Within([&] { return FindTarget(config, local, loans); });
  if (loans.Lacking()) return std::nullopt;

  // A link that leads out of the site folder leads nowhere, unless the site lets links go
  // anywhere.
  if (!config.http.FollowLinks && found.kind != Target::kNothing &&
      found.kind != Target::kSetupError && !StaysInside(config, *site, found.entry, caches)) {
    return NotFound(config, plan, request.HeadOnly());
  }

  switch (found.kind) {
    case Target::kNothing:
      if (config.http.Spa && loans.Trouble() == FolderTrouble::None && AppRoute(request)) {
        return AppPage(config, plan, request, folder, loans, caches, dateLine);
      }
      // Nothing found is a miss only when every folder on the way could be read.
      return UnreadableFolder(config, plan, loans.Trouble(), request.HeadOnly());
    case Target::kFolderWithoutSlash:
      return Redirect(config, plan, request);
    case Target::kListing:
      return ListingAnswer(config, plan, request, found.entry, config.siteRoots[*site].get(),
                           loans);
    case Target::kFile:
      return FileAnswer(config, plan, request, found.path.empty() ? local : found.path, found.entry,
                        caches, dateLine);
    case Target::kSetupError:
      break;
  }
  return SetupError(config, plan, request.HeadOnly());
}

/// `answer` given the fields the configuration adds to every answer the server builds.
Answer WithAddedFields(const Configuration& config, Answer answer) {
  if (answer.stamp) answer.addedFields = config.answerFields.added;
  return answer;
}

}  // namespace

Answer RefusedAnswer(const Configuration& config, bool headOnly, bool /*persistent*/) {
  return WithAddedFields(config, RawPageAnswer(config.page400, headOnly, false, false));
}

std::optional<Answer> Resolve(const Configuration& config, const RequestHead& request,
                              const ConnectionPlan& plan, FolderLoans& loans, SiteCaches& caches,
                              std::string_view dateLine) {
  std::optional<Answer> answer = ResolveRequest(config, request, plan, loans, caches, dateLine);
  if (answer && answer->stamp) answer->addedFields = config.answerFields.added;
  return answer;
}

std::optional<std::string> ReferrerLine(const Configuration& config, const RequestHead& request,
                                        std::string_view date, std::string_view time) {
  if (!config.logReferrers) return std::nullopt;
  const std::string& folder = LookupDomain(config.domainNames, config.domainFolders, request.host);
  std::string local;
  local.reserve(folder.size() + request.localPath.size());
  local.append(folder).append(request.localPath);
  return ReferrerLogLine(UpperAscii(request.host), request.host, local, request.referer, date, time);
}

}  // namespace tallowmere
