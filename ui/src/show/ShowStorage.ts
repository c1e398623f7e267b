/** The part of the web view's local storage that keeps the show between runs. */
export interface ShowStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const showBackupKey = "lumetra.show.v1.backup";
export const showFileKey = "lumetra.show.v1.file";
