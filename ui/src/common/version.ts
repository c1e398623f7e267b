/** The program version the page shows. */
export const versionText = "1.3.7";
