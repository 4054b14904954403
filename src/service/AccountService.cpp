#include "service/AccountService.h"

#include "platform/Gbk.h"
#include "service/QueryText.h"
#include "service/SignUpRules.h"

#include <chrono>
#include <map>
#include <optional>

namespace yunxia {
namespace {

// Answers with a keyword only where the written client shows its own message for it.
constexpr const char* kUpdateRefused = "update refused";
constexpr const char* kSignUpRefused = "sign-up refused";

using Fields = std::map<std::string, std::string>;

SServiceReply Reply(int status, std::string body, std::string outcome)
{
    return SServiceReply { status, std::move(body), std::move(outcome) };
}

SServiceReply BadRequest() { return Reply(400, "bad request", "bad-request"); }
SServiceReply ServerError() { return Reply(500, "server error", "error"); }
SServiceReply Unavailable() { return Reply(503, "service unavailable", "unavailable"); }
SServiceReply StoreError(EStoreStatus status) { return status == EStoreStatus::Unavailable ? Unavailable() : ServerError(); }
SServiceReply WrongScript() { return Reply(400, "wrong script for this number", "wrong-script"); }

// Refused by the throttle: the body is the answer the client shows its failure message for.
SServiceReply TooMany(const char* body, std::int64_t retryAfter)
{
    SServiceReply reply = Reply(429, body, "throttled");
    reply.retryAfter = std::max<std::int64_t>(retryAfter, 1);
    return reply;
}

// The answer to a request the throttle holds back or cannot judge; nothing when it may go on.
std::optional<SServiceReply> HeldBack(const SThrottleVerdict& verdict, const char* refusal)
{
    if (verdict.status != EStoreStatus::Ok)
        return StoreError(verdict.status);
    if (verdict.retryAfter > 0)
        return TooMany(refusal, verdict.retryAfter);
    return std::nullopt;
}

char ScriptDigit(std::uint32_t qq) { return SignedDecimal(qq).back(); }

std::string Field(const Fields& fields, const char* key)
{
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// Reads a number field; a missing key gives 0.
bool NumberField(const Fields& fields, const char* key, std::uint32_t& out)
{
    auto it = fields.find(key);
    if (it == fields.end()) {
        out = 0;
        return true;
    }
    auto value = ParseQQNumber(it->second);
    if (!value)
        return false;
    out = *value;
    return true;
}

// The login answer: every key, "=", the value and "<BR>", in the order the client parses.
std::optional<std::string> LoginAnswer(const SAccountRecord& r, const std::string& password)
{
    std::string text;
    auto add = [&text](const char* key, const std::string& value) {
        text += key;
        text += '=';
        text += value;
        text += protocol::kFieldEnd;
    };
    add(protocol::kKeyQQ, SignedDecimal(r.qq));
    add(protocol::kKeyPassword, password);
    add(protocol::kKeyMail, r.mail);
    add(protocol::kKeyBackMailName, r.backMailName);
    add(protocol::kKeyBackMailPwd, r.backMailPwd);
    add(protocol::kKeyDataSelect, SignedDecimal(r.dataSelect));
    add(protocol::kKeyPop3Server, r.pop3Server);
    add(protocol::kKeySmtpServer, r.smtpServer);
    add(protocol::kKeyIntroUser, SignedDecimal(r.introUser));
    add(protocol::kKeyState, r.state);
    return Utf8ToGbk(text);
}

// A value may hold anything the login answer can carry back unchanged. The client looks
// for "Not Register" in the whole answer before anything else, so a value holding it would
// lock its account out of every later login.
bool Storable(const std::string& value)
{
    return value.find('\0') == std::string::npos && value.find(protocol::kFieldEnd) == std::string::npos
        && value.find(protocol::kNotRegistered) == std::string::npos;
}

// Reads the nine fields of a sign-up or update into a record; false for a malformed one.
bool ReadRecordFields(const Fields& fields, SAccountRecord& r)
{
    r.mail = Field(fields, protocol::kKeyMail);
    r.backMailName = Field(fields, protocol::kKeyBackMailName);
    r.backMailPwd = Field(fields, protocol::kKeyBackMailPwd);
    r.pop3Server = Field(fields, protocol::kKeyPop3Server);
    r.smtpServer = Field(fields, protocol::kKeySmtpServer);
    if (!NumberField(fields, protocol::kKeyDataSelect, r.dataSelect) || !NumberField(fields, protocol::kKeyIntroUser, r.introUser))
        return false;
    for (const std::string* value : { &r.mail, &r.backMailName, &r.backMailPwd, &r.pop3Server, &r.smtpServer })
        if (!Storable(*value))
            return false;
    return true;
}

// The client reads at most this much of a login answer; an account whose answer would
// not fit could never log in again, so such values are refused when stored.
bool AnswerFits(const SAccountRecord& r, const std::string& password)
{
    auto answer = LoginAnswer(r, password);
    return answer && answer->size() <= protocol::kLoginAnswerLimit;
}

} // namespace

std::int64_t SystemClock()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CAccountService::CAccountService(
    IAccountStore& store, EHashCost cost, SThrottlePolicy policy, std::function<std::int64_t()> clock)
    : m_store(store)
    , m_eCost(cost)
    , m_throttle(store, policy, std::move(clock))
{
    // Only its cost matters: a match against it is never a login (Verify needs a record).
    m_strDummyHash = HashPassword("no account has this hash", cost).value_or("");
}

bool CAccountService::Verify(const std::optional<SAccountRecord>& record, const std::string& password) const
{
    const bool matches = VerifyPassword(record ? record->passwordHash : m_strDummyHash, password);
    return matches && record.has_value();
}

bool CAccountService::SeedPublicAccount(const std::string& password)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        SFindResult existing = m_store.Find(kPublicAccountQQ);
        if (existing.status != EStoreStatus::Ok)
            return false;
        if (existing.record && existing.record->state == kStatePublic
            && VerifyPassword(existing.record->passwordHash, password))
            return true;
        auto hash = HashPassword(password, m_eCost);
        if (!hash)
            return false;
        SAccountRecord r = existing.record.value_or(SAccountRecord {});
        r.qq = kPublicAccountQQ;
        r.passwordHash = *hash;
        r.state = kStatePublic;
        // Another process may be seeding at the same moment: read again and retry.
        if (existing.record) {
            const EUpdateResult updated = m_store.Update(r, existing.record->passwordHash);
            if (updated == EUpdateResult::Updated)
                return true;
            if (updated != EUpdateResult::Conflict)
                return false;
        } else {
            const EInsertResult inserted = m_store.Insert(r);
            if (inserted == EInsertResult::Inserted)
                return true;
            if (inserted != EInsertResult::Exists)
                return false;
        }
    }
    return false;
}

SServiceReply CAccountService::Health()
{
    return m_store.Ping() == EStoreStatus::Ok ? Reply(200, "ok", "health") : Reply(503, "store unavailable", "health");
}

SServiceReply CAccountService::Handle(const SServiceRequest& request)
{
    if (request.path == "/healthz")
        return Health();
    const std::string folder = kScriptFolder;
    if (request.path.compare(0, folder.size(), folder) != 0)
        return Reply(404, "not found", "not-found");
    const std::string script = request.path.substr(folder.size());
    const std::string suffix = protocol::kScriptSuffix;
    // name + one digit + ".asp"
    auto match = [&script, &suffix](const std::string& name, char& digit) {
        if (script.size() != name.size() + 1 + suffix.size() || script.compare(0, name.size(), name) != 0
            || script.compare(name.size() + 1, suffix.size(), suffix) != 0)
            return false;
        digit = script[name.size()];
        return digit >= '0' && digit <= '9';
    };
    char digit = 0;
    if (match(protocol::kScriptLogin, digit))
        return Login(digit, request);
    if (match(protocol::kScriptAddUser, digit))
        return AddUser(digit, request);
    if (match(protocol::kScriptUpdateUser, digit))
        return UpdateUser(digit, request);
    return Reply(404, "not found", "not-found");
}

SServiceReply CAccountService::Login(char digit, const SServiceRequest& request)
{
    auto fields = ParseQuery(request.query);
    if (!fields)
        return BadRequest();
    auto qq = ParseQQNumber(Field(*fields, protocol::kLoginQQ));
    if (!qq)
        return BadRequest();
    if (ScriptDigit(*qq) != digit)
        return WrongScript();
    if (auto held = HeldBack(m_throttle.TakePasswordAttempt(*qq, request.clientAddress), protocol::kNotRegistered))
        return *held;
    SFindResult found = m_store.Find(*qq);
    if (found.status != EStoreStatus::Ok) {
        m_throttle.PasswordNotChecked(*qq, request.clientAddress);
        return StoreError(found.status);
    }
    const std::string password = Field(*fields, protocol::kLoginPassword);
    // A wrong password keeps the attempt counted.
    if (!Verify(found.record, password))
        return Reply(200, protocol::kNotRegistered, "not-register");
    m_throttle.PasswordAccepted(*qq, request.clientAddress);
    auto answer = LoginAnswer(*found.record, password);
    if (!answer)
        return ServerError();
    return Reply(200, std::move(*answer), "login");
}

SServiceReply CAccountService::AddUser(char digit, const SServiceRequest& request)
{
    auto fields = ParseQuery(request.query);
    if (!fields || !fields->contains(protocol::kKeyQQ) || !fields->contains(protocol::kKeyPassword))
        return BadRequest();
    SAccountRecord r;
    if (!NumberField(*fields, protocol::kKeyQQ, r.qq) || !ReadRecordFields(*fields, r))
        return BadRequest();
    if (ScriptDigit(r.qq) != digit)
        return WrongScript();
    const std::string password = Field(*fields, protocol::kKeyPassword);
    // The dialog's own checks: a client that skipped them gets the written refusal.
    switch (CheckSignUpEntries({ r.qq, password, std::nullopt, r.mail, r.backMailName })) {
    case ESignUpProblem::None: break;
    case ESignUpProblem::PublicNumber: return Reply(200, protocol::kAlreadyRegistered, "registered");
    default: return Reply(400, kSignUpRefused, "refused");
    }
    r.state = kStateRegistered;
    if (!Storable(password) || !AnswerFits(r, password))
        return BadRequest();
    // Counted before anything is looked up: a probe of a taken number counts like a sign-up.
    if (auto held = HeldBack(m_throttle.TakeSignUp(request.clientAddress), kSignUpRefused))
        return *held;
    // Answer "registered" without spending a hash on a number that is taken.
    SFindResult found = m_store.Find(r.qq);
    if (found.status != EStoreStatus::Ok) {
        m_throttle.SignUpNotTried(request.clientAddress);
        return StoreError(found.status);
    }
    if (found.record)
        return Reply(200, protocol::kAlreadyRegistered, "registered");
    auto hash = HashPassword(password, m_eCost);
    if (!hash) {
        m_throttle.SignUpNotTried(request.clientAddress);
        return ServerError();
    }
    r.passwordHash = *hash;
    switch (m_store.Insert(r)) {
    case EInsertResult::Inserted: return Reply(200, protocol::kSignUpOk, "tarok");
    case EInsertResult::Exists: return Reply(200, protocol::kAlreadyRegistered, "registered");
    case EInsertResult::Unavailable: m_throttle.SignUpNotTried(request.clientAddress); return Unavailable();
    case EInsertResult::Failed: break;
    }
    m_throttle.SignUpNotTried(request.clientAddress);
    return ServerError();
}

SServiceReply CAccountService::UpdateUser(char digit, const SServiceRequest& request)
{
    auto fields = ParseQuery(request.query);
    if (!fields || !fields->contains(protocol::kKeyQQ))
        return BadRequest();
    SAccountRecord changed;
    if (!NumberField(*fields, protocol::kKeyQQ, changed.qq) || !ReadRecordFields(*fields, changed))
        return BadRequest();
    if (ScriptDigit(changed.qq) != digit)
        return WrongScript();
    // The shared public account's settings belong to everybody: nobody may change them.
    const auto& credentials = request.credentials;
    if (changed.qq == kPublicAccountQQ || !credentials || ParseQQNumber(credentials->user) != changed.qq)
        return Reply(403, kUpdateRefused, "refused");

    // Credentials first: whether the number has an account is told only to its owner.
    if (auto held = HeldBack(m_throttle.TakePasswordAttempt(changed.qq, request.clientAddress), kUpdateRefused))
        return *held;
    SFindResult found = m_store.Find(changed.qq);
    if (found.status != EStoreStatus::Ok) {
        m_throttle.PasswordNotChecked(changed.qq, request.clientAddress);
        return StoreError(found.status);
    }
    if (!Verify(found.record, credentials->password))
        return Reply(403, kUpdateRefused, "refused");
    m_throttle.PasswordAccepted(changed.qq, request.clientAddress);
    const SAccountRecord& stored = *found.record;

    const bool newPassword = fields->contains(protocol::kKeyPassword);
    const std::string password = newPassword ? Field(*fields, protocol::kKeyPassword) : credentials->password;
    if (CheckSignUpEntries({ changed.qq, password, std::nullopt, changed.mail, changed.backMailName })
        != ESignUpProblem::None)
        return Reply(400, kUpdateRefused, "refused");
    changed.state = stored.state;
    if (!Storable(password) || !AnswerFits(changed, password))
        return BadRequest();
    changed.passwordHash = stored.passwordHash;
    if (newPassword && password != credentials->password) {
        auto hash = HashPassword(password, m_eCost);
        if (!hash)
            return ServerError();
        changed.passwordHash = *hash;
    }
    // Written only over the hash just verified: a password changed meanwhile by another
    // request (or process) is not overwritten with the old one.
    switch (m_store.Update(changed, stored.passwordHash)) {
    case EUpdateResult::Updated: return Reply(200, protocol::kUpdateOk, "updateok");
    case EUpdateResult::Conflict: return Reply(409, "update conflict", "conflict");
    case EUpdateResult::Unavailable: return Unavailable();
    case EUpdateResult::Failed: break;
    }
    return ServerError();
}

} // namespace yunxia
