/* A DLL that another test DLL imports. One copy lies beside the importer in the system folder,
   another of the same name is planted beside the test program; each says which it is. */
__declspec(dllexport) int WhichDependency(void) {
    return RA2FIX_DEPENDENCY_COPY;
}
