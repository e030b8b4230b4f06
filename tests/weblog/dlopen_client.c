/* Another program using the web-log library the way an installer script does: dlopen it, look
 * NSISLog up by name, call it, close the library at once (as a careless caller may) and stay
 * alive while the call's thread works.
 * Usage: dlopen_client LIBRARY OP_ID SOFTWARE_ID LANGUAGE_ID SITE_ID SECONDS */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*NSISLogFunction)(int, int, int, int);

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s LIBRARY OP_ID SOFTWARE_ID LANGUAGE_ID SITE_ID SECONDS\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  NSISLogFunction nsisLog = (NSISLogFunction)dlsym(library, "NSISLog");
  if (!nsisLog) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return 1;
  }
  const int result = nsisLog(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  printf("NSISLog returned %d\n", result);
  dlclose(library);
  /* NSISLog's thread runs on in the library, so the library must not go away with the close. */
  printf("library %s\n", dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) ? "kept" : "unloaded");
  fflush(stdout);
  sleep((unsigned)atoi(argv[6]));
  return 0;
}
