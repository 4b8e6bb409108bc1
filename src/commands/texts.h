// The maker's names and addresses that the help texts and the welcome text show, in one place.
#pragma once

namespace hotmend::commands::texts {

inline constexpr const char* kAuthor = "Orvana Hotmend Team <hotmend@orvana.example>";
inline constexpr const char* kDocsURL = "https://orvana.example/hotmend/docs";
inline constexpr const char* kEnableDocsURL = "https://orvana.example/hotmend/docs/enable";
inline constexpr const char* kConfigDocsURL = "https://orvana.example/hotmend/docs/config";
inline constexpr const char* kSupportURL = "https://orvana.example/support";
inline constexpr const char* kBugsURL = "https://bugs.orvana.example/orvana-hotmend";
// The service's public server, also the default of the stand-in daemon.
inline constexpr const char* kRemoteServer = "https://hotmend.orvana.example";
inline constexpr const char* kSubscriptionName = "Orvana Pro";
inline constexpr const char* kSubscriptionEnableCommand = "sudo orvana-pro enable hotmend";

}  // namespace hotmend::commands::texts
