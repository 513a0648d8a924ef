#pragma once
// The Ollama server that the staged workflow's small-model organiser talks to: the one the AI
// settings name for the local model when the provider is the shared one, the provider's own when
// it is a local Ollama provider, else the organiser's default.
#include <QString>

class NovelProvider;

QString organizer_endpoint_of(const NovelProvider& provider);
