#pragma once
// The three requests of the account service. Reads and writes the session profile; tells
// the user the outcome through the Prompter. Stateless but for the credentials of the last
// accepted login (account/LoginCredentials.h), which UpdateUser sends as HTTP Basic
// authorization.
#include <string>

class CAccountClient {
public:
    // qqText is the "%d" text of g_uUserQQ; true when the login was accepted and the
    // profile filled. False on a refusal, a transport failure (its text shown), an answer
    // without the ten fields (profile unchanged) or a state word other than
    // "pubuser"/"reguser" (profile already filled).
    bool Login(const std::string& qqText, const std::string& password);
    // Sign-up with the profile's values; true only on "tarok".
    bool AddUser();
    // Stores the profile's values; false only when the request could not be completed.
    bool UpdateUser();

    // The query of AddUser/UpdateUser after "?", with the empty-value substitutes applied;
    // empty when a value holds a character GBK cannot write.
    std::string BuildUserQuery();
    // Fills the ten profile fields from a login answer (UTF-8); false (profile unchanged)
    // when a key or "<BR>" is missing.
    bool ParseUserRecord(const std::string& text);
};
