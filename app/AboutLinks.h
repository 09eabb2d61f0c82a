// Configuration values of the About overlay: where its links lead and whom it names.
#pragma once

namespace lab::ui::about
{
inline constexpr const char* productPage = "https://gorvane.example/kelp";
inline constexpr const char* frameworkPage = "https://juce.com";
inline constexpr const char* reportAddress = "kelp-bugs@gorvane.example";
inline constexpr const char* suggestionsAddress = "kelp-ideas@gorvane.example";
inline constexpr const char* privacyPage = "https://gorvane.example/kelp/privacy";
inline constexpr const char* termsPage = "https://gorvane.example/kelp/terms";
inline constexpr const char* otherAppPage = "https://apps.apple.com/app/pellora-synthesizer";
inline constexpr const char* authorName = "Gorvane Audio";
} // namespace lab::ui::about
