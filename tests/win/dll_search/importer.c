/* A DLL that imports another by name, as a system DLL imports its own dependencies: which copy of
   that dependency the loader found. */
__declspec(dllimport) int WhichDependency(void);

__declspec(dllexport) int DependencyFound(void) {
    return WhichDependency();
}
