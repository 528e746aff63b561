// postvane: files the .eml messages of the working directory by address,
// moves each into today's backup folder and logs every step.
#include "platform/system.h"
#include "sweep/sweep.h"

int main() {
  sys::prepareProcess();
  postvane::sweep(sys::realSystem());
  return 0;
}
