#include "window.h"

// TODO(work loop): poll the running job and stream its progress and pictures.
void Window::handleTimerWork() {}
