/** One action of the keyboard shortcut catalog. */
export interface ShortcutCatalogRow {
  id: string;
  label: string;
  group: string;
  defaultKey: string | null;
}

function row(id: string, label: string, group: string, defaultKey: string | null): ShortcutCatalogRow {
  return { id, label, group, defaultKey };
}

/** The 45 shortcut actions; the order is that of the editor, the conflict check and the lookup. */
export const shortcutCatalog: readonly ShortcutCatalogRow[] = [
  row("play", "播放 / 暂停", "播放", "Space"),
  row("launch", "从入点重新播放", "播放", "Enter"),
  row("pause", "暂停", "播放", "KeyP"),
  row("stop", "停止并回到入点", "播放", "KeyS"),
  row("fade", "渐停", "播放", "KeyF"),
  row("previous", "选择上一条", "播放", "ArrowUp"),
  row("next", "选择下一条", "播放", "ArrowDown"),
  row("seekBack", "向前定位 0.1 秒", "播放", "ArrowLeft"),
  row("seekForward", "向后定位 0.1 秒", "播放", "ArrowRight"),
  row("seekIn", "定位到 IN", "播放", "Home"),
  row("seekOut", "定位到 OUT", "播放", "End"),
  row("volumeUp", "主音量增加", "播放", "Equal"),
  row("volumeDown", "主音量减少", "播放", "Minus"),
  row("mute", "节目静音 / 恢复", "播放", "KeyM"),
  row("importFiles", "导入文件", "演出文件", "Mod+KeyI"),
  row("importFolder", "导入文件夹", "演出文件", "Mod+Shift+KeyI"),
  row("loadShow", "加载演出", "演出文件", "Mod+KeyO"),
  row("saveShow", "保存演出", "演出文件", "Mod+KeyS"),
  row("saveAs", "演出另存为", "演出文件", "Mod+Shift+KeyS"),
  row("newGroup", "新建节目分类", "演出文件", "Mod+KeyN"),
  row("selectAll", "全选当前列表", "选择与编辑", "Mod+KeyA"),
  row("clearSelection", "清除选择", "选择与编辑", "Escape"),
  row("delete", "删除所选素材", "选择与编辑", "Delete"),
  row("rename", "重命名素材", "选择与编辑", null),
  row("undo", "撤销编辑", "选择与编辑", "Mod+KeyZ"),
  row("split", "在游标处分割", "选择与编辑", "Mod+KeyB"),
  row("queueAdd", "加入合并队列", "选择与编辑", "Mod+KeyE"),
  row("export", "导出合并音频", "选择与编辑", "Mod+Shift+KeyE"),
  row("markerIn", "游标设为 IN", "选择与编辑", "KeyI"),
  row("markerOut", "游标设为 OUT", "选择与编辑", "KeyO"),
  row("resetRegion", "恢复默认入出点（整段）", "选择与编辑", null),
  row("loop", "切换单曲循环", "选择与编辑", "Mod+KeyU"),
  row("followNext", "切换播放下一首", "选择与编辑", "Mod+Shift+KeyU"),
  row("viewSmall", "小图标", "工作区", "Mod+Digit1"),
  row("viewMedium", "中图标", "工作区", "Mod+Digit2"),
  row("viewLarge", "大图标", "工作区", "Mod+Digit3"),
  row("viewList", "列表", "工作区", "Mod+Digit4"),
  row("show", "演出工作区", "工作区", "F1"),
  row("edit", "片段编辑", "工作区", "F2"),
  row("properties", "展开 / 收起素材属性", "工作区", "F3"),
  row("settings", "打开设置", "工作区", "Mod+Comma"),
  row("timecode", "时间码设置", "工作区", "Mod+Shift+KeyM"),
  row("lock", "演出锁定 / 解锁", "工作区", "Mod+KeyL"),
  row("clearPlayed", "清除已播标记", "工作区", "Mod+KeyR"),
  row("refreshDevices", "重新检测设备", "工作区", null),
];
