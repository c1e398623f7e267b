import type { Cue } from "../show/ShowDocument";

/** The notice that closes an import. */
export function importNotice(cancelled: boolean, cues: readonly Cue[], noFiles: boolean, extracted: number): string {
  let text = `${cancelled ? "导入已取消，保留" : "已导入"} ${cues.length} 条音频`;
  if (noFiles) text += "；所选路径没有支持的素材";
  if (extracted > 0) text += `；已提取 ${extracted} 个 WAV，在素材属性可查看文件路径`;
  const warned = new Set(cues.filter((cue) => cue.asset.decodeWarning).map((cue) => cue.asset.id)).size;
  if (warned > 0) text += `；${warned} 条素材有读取提示，请在素材属性查看并完整试听`;
  return text;
}
