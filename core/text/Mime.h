#pragma once
// GMime is initialised once per process before any use.
namespace tarnwick {
void EnsureMimeLibrary();
}
