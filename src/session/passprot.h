#pragma once

// Per-user protection of saved passwords: libsodium's crypto_secretbox (XSalsa20-Poly1305) under a
// random 32-byte key kept in the user's data folder, so that a profile file copied to another
// account or machine does not give its password away.
//
// The key lives in "<key folder>/passwords.key" (raw 32 bytes, mode 0600); the key folder is
// QStandardPaths::GenericDataLocation + "/larkspan" ($XDG_DATA_HOME/larkspan, by default
// ~/.local/share/larkspan), created with mode 0700. The key is made on the first protection, never
// on an unprotection; concurrent first uses agree on one key.
//
// The stored form is the Base64 (standard alphabet, with padding) of the 24-byte nonce followed by
// the ciphertext of the password's UTF-8 bytes and its 16-byte tag. A fresh random nonce is drawn
// for every protection, so protecting the same password twice gives two different texts.
//
// Nothing here logs or keeps a password or the key.

#include <QString>

namespace larkspan
{

/// The stored form of `password`; empty when the key cannot be read or made (the caller must then
/// not save the password).
QString protectPassword(const QString& password);

/// The password back from its stored form; empty for anything that does not open with this user's
/// key: damaged or truncated text, text made under another key, a missing or unreadable key file.
QString unprotectPassword(const QString& stored);

/// The folder that holds the key file.
QString passwordKeyFolder();

/// Points the key folder elsewhere (tests); an empty folder restores the default.
void setPasswordKeyFolder(const QString& folder);

/// Name of the key file inside the key folder.
inline const QString kPasswordKeyFileName = QStringLiteral("passwords.key");

} // namespace larkspan
