// The one processor-specific line of the program: a hint, inside a spin, that
// this core is only waiting. It saves power and lets a sibling core's thread
// (often the one being waited for) run faster.
#pragma once

namespace tk {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield" ::: "memory");
#else
  __asm__ __volatile__("" ::: "memory");  // at least re-read what is being waited for
#endif
}

}  // namespace tk
