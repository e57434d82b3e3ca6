// Placeholder translation unit for libraries whose folders hold no sources yet.
