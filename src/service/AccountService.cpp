#include "service/AccountService.h"

#include "platform/Gbk.h"
#include "service/QueryText.h"

#include <map>

namespace yunxia {
namespace {

// The client reads at most this much of a login answer; an account whose answer would
// not fit could never log in again, so such values are refused when stored.
constexpr std::size_t kLoginAnswerLimit = 4096;

using Fields = std::map<std::string, std::string>;

SServiceReply Reply(int status, std::string body, std::string outcome)
{
    return SServiceReply { status, std::move(body), std::move(outcome) };
}

SServiceReply BadRequest() { return Reply(400, "bad request", "bad-request"); }
SServiceReply ServerError() { return Reply(500, "server error", "error"); }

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
        text += "<BR>";
    };
    add("g_uUserQQ", SignedDecimal(r.qq));
    add("g_strUserPwd", password);
    add("g_strUserMail", r.mail);
    add("g_strBackMailName", r.backMailName);
    add("g_strBackMailPwd", r.backMailPwd);
    add("g_dwDataSelect", SignedDecimal(r.dataSelect));
    add("g_strPOP3Server", r.pop3Server);
    add("g_strSMTPServer", r.smtpServer);
    add("g_uIntroUser", SignedDecimal(r.introUser));
    add("g_strUserState", r.state);
    return Utf8ToGbk(text);
}

// A value may hold anything the login answer can carry back unchanged. The client looks
// for "Not Register" in the whole answer before anything else, so a value holding it would
// lock its account out of every later login.
bool Storable(const std::string& value)
{
    return value.find('\0') == std::string::npos && value.find("<BR>") == std::string::npos
        && value.find("Not Register") == std::string::npos;
}

// Reads the nine fields of a sign-up or update into a record; false for a malformed one.
bool ReadRecordFields(const Fields& fields, SAccountRecord& r)
{
    r.mail = Field(fields, "g_strUserMail");
    r.backMailName = Field(fields, "g_strBackMailName");
    r.backMailPwd = Field(fields, "g_strBackMailPwd");
    r.pop3Server = Field(fields, "g_strPOP3Server");
    r.smtpServer = Field(fields, "g_strSMTPServer");
    if (!NumberField(fields, "g_dwDataSelect", r.dataSelect) || !NumberField(fields, "g_uIntroUser", r.introUser))
        return false;
    for (const std::string* value : { &r.mail, &r.backMailName, &r.backMailPwd, &r.pop3Server, &r.smtpServer })
        if (!Storable(*value))
            return false;
    return true;
}

bool AnswerFits(const SAccountRecord& r, const std::string& password)
{
    auto answer = LoginAnswer(r, password);
    return answer && answer->size() <= kLoginAnswerLimit;
}

} // namespace

CAccountService::CAccountService(CAccountStore& store, EHashCost cost)
    : m_store(store)
    , m_eCost(cost)
{
}

bool CAccountService::SeedPublicAccount(const std::string& password)
{
    std::string error;
    auto existing = m_store.Find(kPublicAccountQQ, &error);
    if (!error.empty())
        return false;
    if (existing && existing->state == kStatePublic && VerifyPassword(existing->passwordHash, password))
        return true;
    auto hash = HashPassword(password, m_eCost);
    if (!hash)
        return false;
    SAccountRecord r = existing.value_or(SAccountRecord {});
    r.qq = kPublicAccountQQ;
    r.passwordHash = *hash;
    r.state = kStatePublic;
    return existing ? m_store.Update(r) : m_store.Insert(r) == EInsertResult::Inserted;
}

SServiceReply CAccountService::Handle(const SServiceRequest& request)
{
    const std::string folder = kScriptFolder;
    if (request.path.compare(0, folder.size(), folder) != 0)
        return Reply(404, "not found", "not-found");
    const std::string script = request.path.substr(folder.size());
    // name + one digit + ".asp"
    auto match = [&script](const std::string& name, char& digit) {
        if (script.size() != name.size() + 5 || script.compare(0, name.size(), name) != 0
            || script.compare(name.size() + 1, 4, ".asp") != 0)
            return false;
        digit = script[name.size()];
        return digit >= '0' && digit <= '9';
    };
    char digit = 0;
    if (match("tarn_userlogin", digit))
        return Login(digit, request.query);
    if (match("tarn_adduser", digit))
        return AddUser(digit, request.query);
    if (match("tarn_updateuser", digit))
        return UpdateUser(digit, request.query, request.credentials);
    return Reply(404, "not found", "not-found");
}

SServiceReply CAccountService::Login(char digit, const std::string& query)
{
    auto fields = ParseQuery(query);
    if (!fields)
        return BadRequest();
    auto qq = ParseQQNumber(Field(*fields, "userqq"));
    if (!qq)
        return BadRequest();
    if (ScriptDigit(*qq) != digit)
        return Reply(400, "wrong script for this number", "wrong-script");
    std::string error;
    auto record = m_store.Find(*qq, &error);
    if (!error.empty())
        return ServerError();
    const std::string password = Field(*fields, "userpwd");
    if (!record || !VerifyPassword(record->passwordHash, password))
        return Reply(200, "Not Register", "not-register");
    auto answer = LoginAnswer(*record, password);
    if (!answer)
        return ServerError();
    return Reply(200, std::move(*answer), "login");
}

SServiceReply CAccountService::AddUser(char digit, const std::string& query)
{
    auto fields = ParseQuery(query);
    if (!fields || !fields->contains("g_uUserQQ") || !fields->contains("g_strUserPwd"))
        return BadRequest();
    SAccountRecord r;
    if (!NumberField(*fields, "g_uUserQQ", r.qq) || !ReadRecordFields(*fields, r))
        return BadRequest();
    if (ScriptDigit(r.qq) != digit)
        return Reply(400, "wrong script for this number", "wrong-script");
    r.state = kStateRegistered;
    const std::string password = Field(*fields, "g_strUserPwd");
    if (!Storable(password) || !AnswerFits(r, password))
        return BadRequest();
    // Answer "registered" without spending a hash on a number that is taken.
    std::string error;
    if (m_store.Find(r.qq, &error))
        return Reply(200, "This QQ number has registered.", "registered");
    if (!error.empty())
        return ServerError();
    auto hash = HashPassword(password, m_eCost);
    if (!hash)
        return ServerError();
    r.passwordHash = *hash;
    switch (m_store.Insert(r)) {
    case EInsertResult::Inserted: return Reply(200, "tarok", "tarok");
    case EInsertResult::Exists: return Reply(200, "This QQ number has registered.", "registered");
    case EInsertResult::Failed: break;
    }
    return ServerError();
}

SServiceReply CAccountService::UpdateUser(
    char digit, const std::string& query, const std::optional<SBasicCredentials>& credentials)
{
    auto fields = ParseQuery(query);
    if (!fields || !fields->contains("g_uUserQQ"))
        return BadRequest();
    SAccountRecord changed;
    if (!NumberField(*fields, "g_uUserQQ", changed.qq) || !ReadRecordFields(*fields, changed))
        return BadRequest();
    if (ScriptDigit(changed.qq) != digit)
        return Reply(400, "wrong script for this number", "wrong-script");
    // The shared public account's settings belong to everybody: nobody may change them.
    if (changed.qq == kPublicAccountQQ)
        return Reply(403, "update refused", "refused");
    std::string error;
    auto stored = m_store.Find(changed.qq, &error);
    if (!error.empty())
        return ServerError();
    if (!stored)
        return Reply(200, "No such QQ number in DB", "no-such");
    if (!credentials || ParseQQNumber(credentials->user) != changed.qq
        || !VerifyPassword(stored->passwordHash, credentials->password))
        return Reply(403, "update refused", "refused");

    changed.state = stored->state;
    const bool newPassword = fields->contains("g_strUserPwd");
    const std::string password = newPassword ? Field(*fields, "g_strUserPwd") : credentials->password;
    if (!Storable(password) || !AnswerFits(changed, password))
        return BadRequest();
    changed.passwordHash = stored->passwordHash;
    if (newPassword && !VerifyPassword(stored->passwordHash, password)) {
        auto hash = HashPassword(password, m_eCost);
        if (!hash)
            return ServerError();
        changed.passwordHash = *hash;
    }
    if (!m_store.Update(changed))
        return ServerError();
    return Reply(200, "updateok", "updateok");
}

} // namespace yunxia
