// Configuration values of the About overlay: where its links lead and whom it names.
// Every address of the About content lives here and nowhere else.
#pragma once

namespace lab::ui::about
{
inline constexpr const char* productPage = "https://kelp.example.org/";
inline constexpr const char* frameworkPage = "https://juce.com/";
inline constexpr const char* reportAddress = "bugs@kelp.example.org";
inline constexpr const char* suggestionsAddress = "ideas@kelp.example.org";
inline constexpr const char* privacyPage = "https://kelp.example.org/privacy.html";
inline constexpr const char* termsPage = "https://kelp.example.org/terms.html";
inline constexpr const char* otherAppPage = "https://pellora.example.org/";
inline constexpr const char* authorName = "KELP developers";
} // namespace lab::ui::about
